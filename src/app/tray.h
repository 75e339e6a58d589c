#pragma once
// The tray icon with its menu ("Open Quorvel", "Exit Quorvel"), as a StatusNotifierItem through
// libayatana-appindicator. The tray host opens the menu; a middle click (the item's secondary
// activation, the one click the indicator protocol reports) restores the window.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

// Whether a tray host (the StatusNotifierWatcher of a panel) is on the session bus, followed as
// hosts come and go. Without one our icon is shown only where an XEmbed tray embeds the status
// icon we fall back to (see Tray::embedded).
class TrayHostWatch {
  public:
    static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

    TrayHostWatch();
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool present() const { return present_; }

    // Called when present() changes.
    std::function<void()> on_change;

  private:
    void set_present(bool present);

    unsigned watch_id_ = 0;
    bool present_ = false;
};

class Tray {
  public:
    // `on_menu` gets the item id: "show" or "quit". The image is written to `icon_dir` because
    // the indicator protocol passes icons by name and theme path.
    static tl::expected<std::unique_ptr<Tray>, std::string> create(
        std::string_view icon_png, const std::filesystem::path& icon_dir,
        std::function<void(std::string_view id)> on_menu);
    ~Tray();

    // Whether an XEmbed tray holds our fallback status icon, which then restores the window as
    // the indicator would.
    bool embedded() const;
    // Called when embedded() changes.
    void set_on_embedded_change(std::function<void()> fn);

    struct Impl;

  private:
    Tray() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
