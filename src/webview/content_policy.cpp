#include "webview/content_policy.h"

namespace quorvel {

std::string page_content_security_policy() {
    return "default-src 'self'; "
           "script-src 'self' 'wasm-unsafe-eval'; "
           "worker-src 'self' blob:; "
           // The component and tour libraries set styles at run time.
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; "
           "font-src 'self' data:; "
           "connect-src 'self' data: blob:; "
           "media-src 'self' data: blob:; "
           "object-src 'none'; "
           // The page shows everything itself (PDF pages are drawn to images): no frames.
           "frame-src 'none'; "
           "base-uri 'self'; "
           "form-action 'none'; "
           "frame-ancestors 'none'";
}

}  // namespace quorvel
