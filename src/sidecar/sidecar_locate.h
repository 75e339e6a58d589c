#pragma once
// Where the fax sidecar executable is looked for, in order of preference: FAX_SIDECAR_PATH,
// "fax-sidecar" beside the core's executable, the same in "binaries" beside it, the target-named
// build beside it, then the development tree (only when something exists there).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kSidecarFileName = "fax-sidecar";
inline constexpr const char* kSidecarTargetFileName = "fax-sidecar-x86_64-unknown-linux-gnu";
// Relative to the working directory, for runs from a checkout's parent folder.
inline constexpr const char* kSidecarDevPath =
    "quorvel/src/binaries/fax-sidecar-x86_64-unknown-linux-gnu";

struct SidecarSearch {
    std::optional<std::filesystem::path> executable;  // the running core; none when unknown
    std::optional<std::string> env_path;              // FAX_SIDECAR_PATH, when valid UTF-8
    std::filesystem::path dev_root;                   // empty: the working directory
};

// What this process would search: /proc/self/exe and the environment.
SidecarSearch current_sidecar_search();

std::vector<std::filesystem::path> sidecar_candidates(const SidecarSearch& search);

// The first candidate that names an existing regular file.
std::optional<std::filesystem::path> choose_sidecar(
    const std::vector<std::filesystem::path>& candidates);

// ["a", "b"]: each path quoted, with backslashes, quotes and control characters escaped.
std::string candidate_list_debug(const std::vector<std::filesystem::path>& candidates);

}  // namespace quorvel
