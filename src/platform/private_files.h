#pragma once
// The program's per-user folders and files are its owner's alone: recipients, document names and
// logs must not be readable by other local users, whatever the umask or the home folder's mode.
#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace quorvel {

// The process's file-mode creation mask, read without changing it (changing it races with other
// threads creating files).
mode_t process_umask();

// Creates `folder` and any missing folders above it as 0700, and narrows an existing `folder`
// (one an earlier version made with the umask) to 0700. Folders above it that already exist are
// left alone: they are not necessarily ours.
std::error_code make_private_folder(const std::filesystem::path& folder);

// Narrows an existing regular file of ours to 0600; a missing file is no error.
void make_private_file(const std::filesystem::path& file);

}  // namespace quorvel
