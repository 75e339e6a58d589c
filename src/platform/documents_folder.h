#pragma once
// The user's Documents folder (the XDG documents folder on Linux).
#include <filesystem>
#include <optional>

namespace quorvel {

// Nothing when the folder is not configured or does not exist.
std::optional<std::filesystem::path> documents_folder();

}  // namespace quorvel
