#pragma once
// The application's fixed description: identity, window "main", link opening, and the page.
// Built once at start-up on a thread with a large stack, then only read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "webview/asset_table.h"
#include "webview/grant_table.h"

namespace quorvel {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Quorvel";
    int width = 1100;
    int height = 750;
    int min_width = 800;
    int min_height = 600;
    bool center = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
};

struct ApplicationManifest {
    std::string product_name = "Quorvel";
    std::string version = "3.5.3";
    std::string identifier = "com.brightwell.quorvel";
    WindowConfig window;
    bool shell_open = true;  // link targets matching the shell-open pattern may be opened
};

struct PackageInfo {
    std::string name = "Quorvel";
    int major = 3, minor = 5, patch = 3;
    std::string authors = "Brightwell Labs, LLC";
    std::string description = "Quorvel - Pharmacy fax management";
    std::string package_name = "quorvel";
};

struct ApplicationContext {
    ApplicationManifest manifest;
    const EmbeddedAssetTable* assets = nullptr;
    std::string_view window_icon_png;  // 32 x 32, also the tray image
    PackageInfo package;
    const GrantTable* grants = nullptr;
};

// Reads nothing but constants.
tl::expected<std::unique_ptr<ApplicationContext>, std::string> generated_context(
    const EmbeddedAssetTable& assets);

enum class ContextThreadError { ThreadCreate, ContextFailed };

// Runs generated_context on a new thread with an 8 MiB stack and waits for it.
tl::expected<std::unique_ptr<ApplicationContext>, ContextThreadError> build_context_on_thread(
    const EmbeddedAssetTable& assets, std::string* failure_text = nullptr);

// The embedded 32 x 32 product icon (PNG).
extern const std::string_view product_icon_png;

}  // namespace quorvel
