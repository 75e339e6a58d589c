#pragma once
// The operating system's file and folder choosers, as commands see them. The desktop shell
// implements it on GTK's native choosers; tests use a scripted fake.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct FileFilter {
    std::string name;                     // "Fax Files"
    std::vector<std::string> extensions;  // without the dot: "pdf", "tiff"
};

struct DialogRequest {
    enum class Kind { PickFolder, PickFolders, PickFile, PickFiles, SaveFile };
    Kind kind = Kind::PickFolder;
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> initial_folder;  // the system's default when absent
    std::optional<std::string> default_name;              // save dialogs: the proposed file name
};

// The picked paths in the order the dialog reports them; empty when the user cancelled.
using DialogAnswer = std::vector<std::string>;

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // Shows the dialog without blocking the caller. `done` runs once with the answer, on a thread
    // of the implementation's choosing; when the dialog cannot be shown it is dropped unsent.
    virtual void show(DialogRequest request, std::function<void(DialogAnswer)> done) = 0;
};

}  // namespace quorvel
