#pragma once
// The documents the page may have read back (`read_file`) or printed (`print_file`): what its
// previews show, PDF and JPEG, PNG and TIFF pictures, recognised by their content. The page names
// them by path; the file is opened once and judged through that descriptor (outside_file.h), and
// nothing of the program's own is handed out, whatever it holds or however it is reached (a link,
// a hard link, a folder swapped for a link): configuration, keys, stores and logs stay ours.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "documents/document_kind.h"
#include "documents/outside_file.h"

namespace quorvel::fax_sidecar {

struct MethodContext;
class SidecarConfig;
struct SidecarPaths;

// The program's own files: the application data folder (stores, logs, web storage), the Device
// file's folder, the Global file and the machine key. Only sidecar/tmp, where scans and print
// copies are made, is open to the page.
OwnFiles own_files(const SidecarPaths* paths, const SidecarConfig* config);
OwnFiles own_files(const MethodContext& ctx);

struct PageDocument {
    std::filesystem::path real_path;  // the name asked for, links resolved (for showing it)
    DocumentKind kind;
    std::string bytes;  // the whole file, as read through the descriptor that was judged
};

struct DocumentRefusal {
    bool missing = false;  // no regular file there at all
    std::string text;
};

// The document at `requested`, at most `max_bytes`, or why the page may not have it.
tl::expected<PageDocument, DocumentRefusal> open_page_document(std::string_view requested,
                                                               const OwnFiles& own,
                                                               std::uintmax_t max_bytes);

}  // namespace quorvel::fax_sidecar
