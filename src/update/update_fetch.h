#pragma once
// One GET of the update feed or of a package, with the body delivered in chunks as it arrives.
//
// Only https (and plain http to a loopback host, for local runs) is spoken; certificates are
// verified; redirects, which release hosts use to hand downloads to their storage, are followed
// to https targets only. What arrives is not trusted either way: packages are signature-checked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace quorvel {

struct FetchRequest {
    std::string url;
    std::size_t max_bytes = 1u << 20;  // larger bodies are refused
    // The whole exchange for small documents; zero for none (downloads rely on the stall limit).
    std::chrono::seconds total_timeout{30};
    // A transfer slower than one byte per second for this long is given up.
    std::chrono::seconds stall_timeout{30};
    // Told the announced length (nothing when the server does not say) before the first chunk.
    std::function<void(std::optional<std::uint64_t>)> on_started;
    std::function<void(std::size_t)> on_chunk;
    const std::atomic<bool>* cancel = nullptr;  // set: the transfer stops soon after
};

struct FetchResult {
    long status = 0;
    std::string body;  // only read for a 2xx answer; the callbacks hear of nothing else
};

// The answer, whatever its status; the error text when no answer arrived, the body exceeded
// `max_bytes` or the transfer was cancelled.
tl::expected<FetchResult, std::string> fetch(const FetchRequest& request);

}  // namespace quorvel
