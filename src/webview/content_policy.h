#pragma once
// The Content-Security-Policy the page is served with.
#include <string>

namespace quorvel {

// Scripts, workers, styles, images and fonts from our own origin only (plus data: and blob:
// images, which the PDF renderer and thumbnails use); no plugins, frames, forms or remote
// connections. The page reaches the network only through the core.
std::string page_content_security_policy();

}  // namespace quorvel
