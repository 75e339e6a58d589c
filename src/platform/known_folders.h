#pragma once
// Where the operating system keeps per-user application data and where this program lives.
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The per-user local application-data folder ($XDG_DATA_HOME, else ~/.local/share); empty when
// neither can be determined.
std::optional<std::filesystem::path> local_app_data();

// The running executable's full path; empty when the system does not say.
std::optional<std::filesystem::path> executable_path();

// An environment variable's value when it is set and valid UTF-8 (an empty value included).
std::optional<std::string> env_text(const char* name);

}  // namespace quorvel
