#pragma once
// Files that come from outside the program: a path the page names, an attachment, a document in a
// watched folder. Each is opened once and judged only through its descriptor: a plain file, within
// a size bound, and by device and inode none of the program's own files (a hard link to one is
// that file). It is then read whole through the same descriptor and never opened again by name, so
// a name swapped after the check (for a link, a folder link or a FIFO) changes nothing. The open
// never waits for a FIFO's writer or takes a terminal.
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

struct OwnFiles {
    std::vector<std::filesystem::path> folders;       // nothing inside is handed out...
    std::vector<std::filesystem::path> open_folders;  // ...except inside these
    // Files handed out under no name that starts with theirs ("config.json.tmp" too).
    std::vector<std::filesystem::path> files;
};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

// The program's own files as they are now, by device and inode: every file in `own.folders`
// (outside `own.open_folders`) and each file beside one of `own.files` whose name starts with its.
std::set<FileId> own_file_ids(const OwnFiles& own);

// The program's own files for the whole process, fixed once at start (empty until then).
void set_process_own_files(OwnFiles own);
OwnFiles process_own_files();

enum class OutsideProblem { Missing, NotPlainFile, TooLarge, OwnFile, Unreadable };

struct OutsideRefusal {
    OutsideProblem problem;
    std::string detail;  // the system's reason, where there is one
};

struct OutsideFile {
    std::string bytes;
    FileId id;
};

// The whole file at `path` (links followed), read through the one descriptor that was judged.
tl::expected<OutsideFile, OutsideRefusal> read_outside_file(const std::filesystem::path& path,
                                                            std::uintmax_t max_bytes,
                                                            const OwnFiles& own);

}  // namespace quorvel::fax_sidecar
