#pragma once
// FileDialogs on GTK's native choosers (the desktop portal where one runs).
#include <gtk/gtk.h>

#include <memory>

#include "platform/file_dialogs.h"
#include "webview/main_thread.h"

namespace quorvel {

class GtkFileDialogs final : public FileDialogs {
  public:
    explicit GtkFileDialogs(std::shared_ptr<MainThreadQueue> queue) : queue_(std::move(queue)) {}

    // The window dialogs are modal to; set once the window exists.
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    // Opens the chooser from the main thread; `done` runs there when the user answers.
    void show(DialogRequest request, std::function<void(DialogAnswer)> done) override;

  private:
    std::shared_ptr<MainThreadQueue> queue_;
    GtkWindow* parent_ = nullptr;
};

}  // namespace quorvel
