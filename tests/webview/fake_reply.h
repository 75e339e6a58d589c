#pragma once
// A reply that records its one answer, for the bridge's routing tests.
#include <optional>
#include <string>

#include "webview/bridge_router.h"

namespace quorvel::testing {

class RecordingReply final : public BridgeReply {
  public:
    void resolve_json(std::string json_text) override {
        ++answers;
        value = Json::parse(json_text);
    }
    void reject(std::string text) override {
        ++answers;
        error = std::move(text);
    }

    int answers = 0;
    std::optional<Json> value;
    std::optional<std::string> error;
};

}  // namespace quorvel::testing
