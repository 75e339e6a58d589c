#pragma once
// The fax-service client against the loopback stand-ins: an account stand-in that issues the
// bearer tokens, a fax-service stand-in that checks them, and an AppState pointed at both.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/bearer.h"
#include "auth/session_fixture.h"
#include "commands/command_table.h"
#include "config/config_store.h"
#include "sidecar/sidecar_client.h"
#include "standins/fax_service_standin.h"
#include "state/app_state.h"

namespace quorvel::testing {

// A sidecar that answers from a script per method and records every request.
class ScriptedSidecar final : public SidecarClient {
  public:
    struct Call {
        std::string method;
        Json params;
        std::chrono::milliseconds timeout;
    };

    bool is_ready() const override { return true; }

    void request_async(std::string_view method, Json params, std::chrono::milliseconds timeout,
                       SidecarCallback done) override {
        // The callback runs on the caller's thread before this returns. scripted_reply has
        // released lock_ by then, so the callback can make another request without a deadlock.
        done(scripted_reply(method, std::move(params), timeout));
    }
    SidecarOutcome scripted_reply(std::string_view method, Json params,
                                  std::chrono::milliseconds timeout) {
        std::lock_guard guard(lock_);
        calls_.push_back({std::string(method), params, timeout});
        auto& queue = answers_[std::string(method)];
        // An unscripted method still succeeds, with an empty object; the send tests rely on this
        // for record_send_result.
        if (queue.empty()) return Json::object();
        auto answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }

    void answer(const std::string& method, tl::expected<Json, SidecarError> a) {
        std::lock_guard guard(lock_);
        answers_[method].push_back(std::move(a));
    }

    std::vector<Call> calls(const std::string& method) const {
        std::lock_guard guard(lock_);
        std::vector<Call> out;
        for (const auto& c : calls_) {
            if (c.method == method) out.push_back(c);
        }
        return out;
    }
    std::size_t call_count() const {
        std::lock_guard guard(lock_);
        return calls_.size();
    }

  private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::map<std::string, std::deque<tl::expected<Json, SidecarError>>> answers_;
};

class FaxFixture : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        fax = std::make_unique<standins::FaxServiceStandin>();
        fax->use_account(account.get());
        // Both mailboxes carry the same user last, and the history tests count on it: two
        // mailboxes times two directions gives four list requests.
        fax->add_mailbox({kFaxUser, "5555550100", "100", kFaxUser});
        fax->add_mailbox({"101@fax.test", "5555550101", "101", kFaxUser});
        fax->start();
        env_.set("QUORVEL_FAX_API_URL", fax->base_url());
        device = ConfigStore::load(device_config(), "Device");
        // state shares the ConfigStore with device, so a setting that a test writes later is the
        // one the command reads.
        state = std::make_shared<AppState>(AppState{global, device, auth, http});
        sidecar = std::make_shared<ScriptedSidecar>();
    }

    void TearDown() override {
        // fax was given a raw pointer to account, so it stops before the base class tears down.
        fax->stop();
        SessionFixture::TearDown();
    }

    // Connected, with a bearer token the fax service accepts.
    void sign_in() {
        connect();
        auto bearer = retrieve_skyswitch_token(*auth, *global, http);
        // A failed ASSERT_TRUE leaves just this helper; the test body carries on after it.
        ASSERT_TRUE(bearer.has_value()) << auth_error_message(bearer.error());
    }

    CommandContext context(bool with_sidecar = true) const {
        return CommandContext{state, with_sidecar ? sidecar : nullptr, events};
    }

    // Without a blocking pool in the context, and with the scripted sidecar answering at once, a
    // command has finished when this returns.
    CommandResult call(const std::string& name, const Json& args, bool with_sidecar = true) const {
        for (const auto& def : command_table()) {
            if (def.name != name) continue;
            if (def.run) return def.run(args, context(with_sidecar));
            // This error stays in place if start() never reports back. The completion writes to
            // this local by reference, so it has to run before start() returns.
            CommandResult out = tl::unexpected(std::string("not answered"));
            def.start(args, context(with_sidecar),
                      Completion(name, [&](CommandResult r) { out = std::move(r); }));
            return out;
        }
        ADD_FAILURE() << "no command " << name;
        return tl::unexpected(std::string("no command"));
    }

    std::unique_ptr<standins::FaxServiceStandin> fax;
    std::shared_ptr<ConfigStore> device;
    std::shared_ptr<AppState> state;
    std::shared_ptr<ScriptedSidecar> sidecar;
};

}  // namespace quorvel::testing
