#include "platform/install_layout.h"

#include <system_error>

#include "platform/known_folders.h"

namespace quorvel {

namespace fs = std::filesystem;

std::optional<fs::path> installed_command(const fs::path& program_dir) {
    std::error_code ec;
    const fs::path dir = fs::canonical(program_dir, ec);
    if (ec || dir.filename() != "quorvel" || dir.parent_path().filename() != "lib") {
        return std::nullopt;
    }
    const fs::path command = dir.parent_path().parent_path() / "bin" / "quorvel";
    const fs::path target = fs::canonical(command, ec);
    if (ec) return std::nullopt;
    const fs::path program = fs::canonical(dir / "quorvel", ec);
    if (ec || target != program) return std::nullopt;
    return command;
}

std::optional<fs::path> installed_command() {
    // After an update replaced the program, /proc/self/exe names the old file "(deleted)": its
    // folder is still the installation's.
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return installed_command(exe->parent_path());
}

}  // namespace quorvel
