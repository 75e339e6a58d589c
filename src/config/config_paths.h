#pragma once
// The two configuration file locations, with their inputs spelled out so every candidate can be
// exercised without touching the real environment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ConfigPathInputs {
    // An environment variable's value when it is set and valid text.
    std::function<std::optional<std::string>(const char*)> env;
    std::optional<std::filesystem::path> local_app_data;
    std::optional<std::filesystem::path> executable_dir;

    // The running process's environment, LocalAppData folder and executable folder.
    static ConfigPathInputs current();
};

// <LocalAppData or ".">/Brightwell Labs, LLC/Quorvel/2.0/config.json
std::filesystem::path device_config_path(const ConfigPathInputs& in);

// Every candidate of the Global file, in the order they are tried.
std::vector<std::filesystem::path> global_config_candidates(const ConfigPathInputs& in);

// The first candidate that exists, else the fallback where the first save will create it.
std::filesystem::path global_config_path(const ConfigPathInputs& in);

// The machine key of the data protection lives beside the Global file, in the same folder for as
// long as the installation stays where it is.
std::filesystem::path machine_key_beside(const std::filesystem::path& global_file);

}  // namespace quorvel
