/*
 * Builds the blocking and the text form of a request on top of request_async(), so an
 * implementation has to supply only that one.
 */
#include "sidecar/sidecar_client.h"

#include <future>
#include <memory>

namespace quorvel {

SidecarOutcome SidecarClient::request(std::string_view method, Json params,
                                      std::chrono::milliseconds timeout) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto answer = std::make_shared<std::promise<SidecarOutcome>>();
    auto future = answer->get_future();
    request_async(method, std::move(params), timeout,
                  [answer](SidecarOutcome outcome) { answer->set_value(std::move(outcome)); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return tl::unexpected(SidecarError{SidecarError::Kind::ChannelClosed, {}});
    }
}

void SidecarClient::request_text_async(std::string_view method, Json params,
                                       std::chrono::milliseconds timeout,
                                       SidecarTextCallback done) {
    request_async(method, std::move(params), timeout, [done](SidecarOutcome outcome) {
        // Errors pass through unchanged; only a result is written out as text.
        if (!outcome) return done(tl::unexpected(std::move(outcome.error())));
        done(json_text(*outcome));
    });
}

}  // namespace quorvel
