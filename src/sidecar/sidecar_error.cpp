#include <fmt/format.h>

#include "sidecar/sidecar_client.h"

namespace quorvel {

std::string sidecar_error_message(const SidecarError& e) {
    using K = SidecarError::Kind;
    // ChannelClosed is the one kind that ignores the detail. A time-out's detail already names the
    // method, so "ping (30s)" reads "RPC timeout after ping (30s)".
    switch (e.kind) {
        case K::NotFound:
            return fmt::format("sidecar binary not found (looked at {})", e.detail);
        case K::Spawn:
            return fmt::format("spawn failed: {}", e.detail);
        case K::Exited:
            return fmt::format("sidecar process has exited ({})", e.detail);
        case K::StdinWrite:
            return fmt::format("stdin write failed: {}", e.detail);
        case K::Timeout:
            return fmt::format("RPC timeout after {}", e.detail);
        case K::ChannelClosed:
            return "RPC response channel closed";
        case K::Remote:
            return fmt::format("sidecar returned error: {}", e.detail);
        case K::JsonEncode:
            return fmt::format("JSON encode: {}", e.detail);
    }
    // Reached only by a value outside the enumerators.
    return e.detail;
}

std::string sidecar_error_reason(const SidecarError& e) {
    if (e.kind == SidecarError::Kind::Remote && !e.detail.empty()) return e.detail;
    return sidecar_error_message(e);
}

}  // namespace quorvel
