#pragma once
// The documents the page may have read back (`read_file`) or printed (`print_file`): what its
// previews show, PDF and JPEG, PNG and TIFF pictures, recognised by their content. The page names
// them by path, so the path is resolved first (links and "..") and nothing in the program's own
// folders is handed out, whatever it holds: configuration, keys, stores and logs stay ours.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "documents/document_kind.h"

namespace quorvel::fax_sidecar {

struct MethodContext;

struct OwnFiles {
    std::vector<std::filesystem::path> folders;       // nothing inside is handed out...
    std::vector<std::filesystem::path> open_folders;  // ...except inside these
    // Files handed out under no name that starts with theirs ("config.json.tmp" too).
    std::vector<std::filesystem::path> files;
};

// The program's own files: the application data folder (stores, logs, web storage), the Device
// file's folder, the Global file and the machine key. Only sidecar/tmp, where scans and print
// copies are made, is open to the page.
OwnFiles own_files(const MethodContext& ctx);

struct PageDocument {
    std::filesystem::path real_path;  // links resolved
    DocumentKind kind;
    std::string bytes;  // the whole file when asked for, else its first bytes
};

struct DocumentRefusal {
    bool missing = false;  // no regular file there at all
    std::string text;
};

// The document at `requested` (read whole when `read_all`, at most `max_bytes`), or why the page
// may not have it.
tl::expected<PageDocument, DocumentRefusal> open_page_document(std::string_view requested,
                                                               const OwnFiles& own, bool read_all,
                                                               std::uintmax_t max_bytes);

}  // namespace quorvel::fax_sidecar
