#pragma once
// The WinRx folder of Computer-Rx as Quorvel reads it. Computer-Rx's own FaxControl.btr marks a
// real WinRx folder; the fax requests themselves are files Computer-Rx drops for Quorvel in the
// folder's "QuorvelFax" subfolder, one request per file:
//   <name>.json   {"to_number": "(405) 555-0134", "document": "<name>.pdf", "caller_id": "..."}
// `document` names a file beside the request (a plain file name, nothing else); `caller_id` is
// optional (the workstation's first claimed number otherwise). Quorvel takes a request by
// copying its document and deleting both files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "documents/document_limits.h"

namespace quorvel::fax_sidecar {

inline constexpr const char* kWinRxMarker = "FaxControl.btr";
inline constexpr const char* kFaxRequestFolder = "QuorvelFax";

struct WinRxCandidate {
    std::filesystem::path path;
    bool confirmed = false;  // holds FaxControl.btr
};

// The configured folder (when it exists) first, then every folder named WinRx (any letter case)
// directly inside one of `roots`; each once.
std::vector<WinRxCandidate> find_winrx_folders(const std::filesystem::path& configured,
                                               const std::vector<std::filesystem::path>& roots);
// Where a WinRx folder shows on this workstation: the home folder and mounted drives.
std::vector<std::filesystem::path> default_winrx_roots();

struct FaxRequest {
    std::filesystem::path request;   // the .json file
    std::filesystem::path document;  // the file it names, in the same folder
    std::string to_number;
    std::string caller_id;
};

// The request files waiting in `winrx`/QuorvelFax, in name order.
std::vector<std::filesystem::path> pending_requests(const std::filesystem::path& winrx);
// Reads one request; the error says what is wrong with it.
tl::expected<FaxRequest, std::string> read_fax_request(const std::filesystem::path& request);
// The largest document taken from the share: the largest attachment.
inline constexpr std::uintmax_t kMaxFaxDocumentBytes = kMaxAttachmentBytes;

struct CopyFailure {
    std::string text;
    // The document itself is refused (too large, one of our own files): taking it again later
    // cannot go better.
    bool refused = false;
};

// Copies a request's document to `to`. The document is opened once, and only while it is a
// plain file and not a link, so it cannot be swapped for a link to a file elsewhere after
// `read_fax_request` looked at it; one larger than `limit` is refused without copying, and no
// more than `limit` bytes are ever copied (the file may grow while it is read). A hard link to one
// of the program's own files (process_own_files) is refused too.
tl::expected<void, CopyFailure> copy_fax_document(const FaxRequest& request,
                                                  const std::filesystem::path& to,
                                                  std::uintmax_t limit = kMaxFaxDocumentBytes);
// Deletes a request and the document it names; false when the request could not be deleted.
bool remove_fax_request(const std::filesystem::path& request);

}  // namespace quorvel::fax_sidecar
