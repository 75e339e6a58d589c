#pragma once
// The scanner the user asked us to remember, with the settings last used on it, kept in one small
// JSON file of the sidecar: {"scanner_name", "dpi", "mode", "select_val"} (the numbers only when
// they were given).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

struct ScannerPreference {
    std::string scanner_name;
    std::optional<std::int64_t> dpi;
    std::optional<std::int64_t> mode;
    std::optional<std::int64_t> select_val;
};

class ScannerPreferenceStore {
  public:
    explicit ScannerPreferenceStore(std::filesystem::path file) : file_(std::move(file)) {}

    // Nothing when none was saved or the file cannot be read.
    std::optional<ScannerPreference> load();
    tl::expected<void, std::string> save(const ScannerPreference& preference);

  private:
    std::filesystem::path file_;
    std::mutex lock_;
};

}  // namespace quorvel::fax_sidecar
