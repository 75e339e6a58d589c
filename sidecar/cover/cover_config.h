#pragma once
// The cover-sheet settings: the sender block, the footer, the layout mode and the expert layout's
// editor document, kept in one JSON file of the sidecar. Saving merges: only the members given
// change (the setup wizard sends only the sender block), and the editor document is stored as it
// comes and handed back unchanged.
#include <filesystem>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::fax_sidecar {

class CoverConfigStore {
  public:
    explicit CoverConfigStore(std::filesystem::path file) : file_(std::move(file)) {}

    // The whole record, every member present: the defaults where nothing was saved.
    Json get();
    // Merges `changes` into the stored record and writes it; fails on a member of the wrong type
    // (nothing is written then).
    tl::expected<Json, std::string> save(const Json& changes);

    static Json defaults();

  private:
    Json stored();  // the file's record laid over the defaults

    std::filesystem::path file_;
    std::mutex lock_;
};

}  // namespace quorvel::fax_sidecar
