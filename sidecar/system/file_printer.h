#pragma once
// Printing a local file through CUPS, to the named queue or to the default destination.
#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

class FilePrinter {
  public:
    virtual ~FilePrinter() = default;
    // `printer` empty: the default destination. Returns the CUPS job id.
    virtual tl::expected<int, std::string> print(const std::filesystem::path& file,
                                                 const std::string& printer,
                                                 const std::string& title, int copies = 1) = 0;

    // cupsPrintFile; with test hooks and FAX_SIDECAR_PRINT_RECORD set, a printer that appends one
    // JSON line {file, printer, title, copies} per job to that file instead.
    static std::unique_ptr<FilePrinter> create(bool test_hooks);
};

}  // namespace quorvel::fax_sidecar
