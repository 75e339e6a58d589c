#pragma once
// Whether this program runs from its package: the package keeps the program and its sidecar in
// <prefix>/lib/quorvel and links <prefix>/bin/quorvel, the command on the PATH, to the program.
// A build tree or a copy elsewhere is no installation.
#include <filesystem>
#include <optional>

namespace quorvel {

// The installed command (<prefix>/bin/quorvel) of the program in `program_dir`, when that folder
// is a package's private folder whose command leads to the program there; else nothing.
std::optional<std::filesystem::path> installed_command(const std::filesystem::path& program_dir);

// The same for the running executable's folder.
std::optional<std::filesystem::path> installed_command();

}  // namespace quorvel
