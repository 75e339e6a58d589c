#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "auth/session_fixture.h"
#include "commands/command_table.h"
#include "config/number_list.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using standins::Scripted;
namespace account_ep = standins::account;

constexpr const char* kMine = "5555550100";
// Setup assigns this number to another workstation of the same user, so a claim on it is denied.
constexpr const char* kTheirs = "5555550101";

// Calls back on the caller's thread before request_async returns, which lets the fixture's call
// helper hand back a finished result.
class FakeSidecar final : public SidecarClient {
  public:
    struct Call {
        std::string method;
        Json params;
        std::chrono::milliseconds timeout;
    };

    bool is_ready() const override { return true; }
    void request_async(std::string_view method, Json params, std::chrono::milliseconds timeout,
                       SidecarCallback done) override {
        done(scripted_reply(method, std::move(params), timeout));
    }
    SidecarOutcome scripted_reply(std::string_view method, Json params,
                                  std::chrono::milliseconds timeout) {
        std::lock_guard guard(lock_);
        calls_.push_back({std::string(method), std::move(params), timeout});
        // Whatever the sidecar answers must not change the command's outcome.
        return tl::unexpected(SidecarError{SidecarError::Kind::Timeout, {}});
    }
    std::vector<std::string> methods() const {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& c : calls_) out.push_back(c.method);
        return out;
    }
    // Returns a copy, so the caller can walk the list without holding the lock.
    std::vector<Call> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};

class AssignmentCommandsTest : public SessionFixture {
  protected:
    void SetUp() override {
        // The base setup must come first, because the lines below use the account, stores and
        // session objects it creates.
        SessionFixture::SetUp();
        account->add_account("other@fax.test", {}, {});
        account->assign(kFaxUser, kTheirs, std::string("OTHER-WS"));
        connect();
        state = std::make_shared<AppState>();
        state->global = global;
        state->device = ConfigStore::load(device_config(), "Device");
        state->auth = auth;
        state->http = http;
        sidecar = std::make_shared<FakeSidecar>();
        // The context keeps its own sidecar pointer, so a test that swaps the fake must set it
        // here as well as in the fixture.
        ctx = CommandContext{state, sidecar, events};
    }

    // Without a blocking pool in the context, and with the fake answering at once, a command has
    // finished when this returns.
    CommandResult call(const std::string& name, const Json& args,
                       const CommandContext* with = nullptr) {
        // A test with a second workstation passes its own context; the others use the fixture's.
        const CommandContext& c = with != nullptr ? *with : ctx;
        for (const auto& def : command_table()) {
            if (def.name != name) continue;
            if (def.exec == CommandExec::Blocking) return def.run(args, c);
            EXPECT_EQ(def.exec, CommandExec::Async) << name;
            // Stays in place if the completion does not run, so a command that gives no answer
            // shows up as an error.
            CommandResult out = tl::unexpected(std::string("not answered"));
            // The callback writes to a local by reference, which holds only because the completion
            // runs before this function returns.
            def.start(args, c, Completion(name, [&](CommandResult r) { out = std::move(r); }));
            return out;
        }
        ADD_FAILURE() << "no command " << name;
        return tl::unexpected(std::string("missing"));
    }

    // Reads the file and not the store in memory, so the checks prove what was saved. With no file
    // yet it gives an empty object, in which no section is found.
    Json saved_device() const {
        if (!std::filesystem::exists(device_config())) return Json::object();
        return Json::parse(read_file(device_config()));
    }

    std::vector<OrderedJson> changes() const {
        std::vector<OrderedJson> out;
        for (const auto& e : events->named("assignments_changed")) out.push_back(e.payload);
        return out;
    }

    std::shared_ptr<AppState> state;
    std::shared_ptr<FakeSidecar> sidecar;
    CommandContext ctx;
};

TEST_F(AssignmentCommandsTest, AClaimRecordsTheGrantAndNudgesTheSidecar) {
    // Copied before the call because the claim replaces the cached token.
    const std::string old_jwt = *cache().jwt_token;

    auto result = call("request_assignments", {{"numbers", {kMine, kTheirs}}});

    ASSERT_TRUE(result) << result.error();
    // The service picks the version, so it is read from the reply and put into the expected text
    // below.
    const auto version = (*result)["response"]["version"].get<std::int64_t>();
    EXPECT_GT(version, 0);
    // Comparing the dumped text also checks the order of the keys, which the ordered type keeps.
    // Parsing and dumping the expected text removes its line breaks, and the doubled braces are
    // how fmt writes a single one.
    EXPECT_EQ(result->dump(), OrderedJson::parse(fmt::format(R"({{"response":{{"results":{{
                  "5555550100":{{"owner":"WS-TEST","status":"allowed"}},
                  "5555550101":{{"owner":"OTHER-WS","status":"denied"}}}},
                  "version":{},"device_id":"WS-TEST"}},"allowed":["5555550100"]}})",
                                                             version))
                                  .dump());
    EXPECT_EQ(account->requests_to(account_ep::kAssignmentsRequest).at(0).body,
              R"({"device_id":"WS-TEST","numbers":["5555550100","5555550101"]})");

    const Json device = saved_device();
    // Both numbers were requested, but only the granted one may be stored.
    EXPECT_EQ(device["Account"]["selected_fax_numbers"], Json::array({kMine}));
    EXPECT_EQ(device["Account"]["vintrel_mode"], "sender_receiver");
    EXPECT_EQ(device["Token"]["vintrel_status"], "allowed");
    // The backend's new session token replaces the old one in cache and store.
    const std::string new_jwt = *cache().jwt_token;
    EXPECT_NE(new_jwt, old_jwt);
    EXPECT_EQ(saved_global()["Token"]["jwt_token"], new_jwt);

    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].dump(), R"({"allowed":["5555550100"]})");
    const auto calls = sidecar->calls();
    // The order matters: the sidecar is told to reload the saved selection before its receiver
    // starts. Both calls time out in the fake, yet the claim above still succeeded.
    ASSERT_EQ(sidecar->methods(), (std::vector<std::string>{"reload_config", "start_receiver"}));
    for (const auto& c : calls) {
        EXPECT_TRUE(c.params.is_null());
        EXPECT_EQ(c.timeout, 5s);
    }
}

TEST_F(AssignmentCommandsTest, ReleasingTheLastNumberDropsTheReceiverRole) {
    ASSERT_TRUE(call("request_assignments", {{"numbers", {kMine}}}));
    events->clear();
    // A new fake and a cleared event list keep the traces of the claim out of the checks on the
    // release.
    sidecar = std::make_shared<FakeSidecar>();
    ctx.sidecar = sidecar;

    // The second number belongs to another workstation, so of the two only one counts as released
    // in the event below.
    auto result = call("unregister_assignments", {{"numbers", {kMine, kTheirs}}});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["results"][kMine]["status"], "unregistered");
    EXPECT_EQ((*result)["device_id"], "WS-TEST");
    EXPECT_EQ(result->begin().key(), "results");
    const Json device = saved_device();
    EXPECT_EQ(device["Account"]["selected_fax_numbers"], Json::array());
    EXPECT_EQ(device["Account"]["vintrel_mode"], "sender");
    EXPECT_EQ(device["Token"]["vintrel_status"], "denied");
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].dump(), R"({"released":1})");
    // A release reloads the configuration but must not start the receiver.
    EXPECT_EQ(sidecar->methods(), (std::vector<std::string>{"reload_config"}));
}

TEST_F(AssignmentCommandsTest, AReleaseThatLeavesNumbersKeepsTheRole) {
    // The claimed number is already in the stored list, so the claim must not leave a second copy
    // that would outlive the release. The other number stays behind and keeps the receiver role.
    state->device->set("Account", "selected_fax_numbers", Json::array({"5555550199", kMine}));
    ASSERT_TRUE(call("request_assignments", {{"numbers", {kMine}}}));

    ASSERT_TRUE(call("unregister_assignments", {{"numbers", {kMine}}}));

    const Json device = saved_device();
    EXPECT_EQ(device["Account"]["selected_fax_numbers"], Json::array({"5555550199"}));
    EXPECT_EQ(device["Account"]["vintrel_mode"], "sender_receiver");
    EXPECT_EQ(device["Token"]["vintrel_status"], "allowed");
}

TEST_F(AssignmentCommandsTest, EveryStoredFormOfTheSelectionIsKeptOnTheNextClaim) {
    // The selection may be stored as an array, as a string holding a JSON array, or as plain text
    // separated by commas; each has to read as the same two numbers.
    const Json forms[] = {
        Json::array({"5555550102", "5555550103"}), Json(R"(["5555550102","5555550103"])"),
        Json("5555550102, 5555550103"),  // left behind by an older writer
    };
    for (const Json& stored : forms) {
        SCOPED_TRACE(stored.dump());
        // The previous round left the number with this workstation, so it is given back to nobody
        // before the next claim.
        account->assign(kFaxUser, kMine, std::nullopt);
        state->device->set("Account", "selected_fax_numbers", stored);

        ASSERT_TRUE(call("request_assignments", {{"numbers", {kMine}}}));

        // Numbers already stored keep their order and the newly granted one goes last.
        EXPECT_EQ(saved_device()["Account"]["selected_fax_numbers"],
                  Json::array({"5555550102", "5555550103", kMine}));
    }
}

TEST_F(AssignmentCommandsTest, NothingGrantedStoresNothingAndLeavesTheSidecarAlone) {
    ctx.sidecar = nullptr;  // and a missing sidecar is no error either
    auto result = call("request_assignments", {{"numbers", Json::array()}});

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["allowed"], OrderedJson::array());
    EXPECT_FALSE(saved_device().contains("Account"));
    // The event goes out even with an empty grant, so listeners still learn that the request has
    // finished.
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].dump(), R"({"allowed":[]})");
    EXPECT_TRUE(sidecar->calls().empty());
}

TEST_F(AssignmentCommandsTest, BackendFailuresRejectAndChangeNothing) {
    account->set_override(account_ep::kAssignmentsRequest,
                          Scripted::reply(500, R"({"detail":"down"})"));
    auto failed = call("request_assignments", {{"numbers", {kMine}}});
    ASSERT_FALSE(failed);
    // The caller gets the status and the raw body of the failed reply as its error text.
    EXPECT_EQ(failed.error(), R"(http 500: {"detail":"down"})");

    {
        std::unique_lock guard(auth->lock);
        // Takes away the session token, so the release fails for a different reason than the claim
        // before it. The checks at the end cover both failures.
        auth->state.jwt_token.reset();
    }
    auto no_jwt = call("unregister_assignments", {{"numbers", {kMine}}});
    ASSERT_FALSE(no_jwt);
    EXPECT_EQ(no_jwt.error(), "no JWT token — authenticate first");

    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(sidecar->calls().empty());
    EXPECT_FALSE(saved_device().contains("Account"));
}

TEST_F(AssignmentCommandsTest, ListPassesTheBackendsResultsThrough) {
    env_.unset("COMPUTERNAME");
    // With the environment variable gone and no host name to fall back on, the device gets the
    // fixed placeholder name.
    state->host_name = [] { return std::optional<std::string>(); };
    // The list entries are plain numbers and the version is negative, which shows that the command
    // forwards the reply as it is and only adds the device name at the end.
    account->set_override(account_ep::kAssignmentsList,
                          Scripted::reply(200, R"({"results":[1,2],"version":-2})"));

    auto result = call("list_assignments", Json::object());

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"results":[1,2],"version":-2,"device_id":"UNKNOWN-DEVICE"})");
    EXPECT_TRUE(changes().empty());
}

// Without COMPUTERNAME (never set on Linux) each workstation is known by its host name, so two
// of them never hold the same number and neither can release the other's.
TEST_F(AssignmentCommandsTest, TwoWorkstationsAreToldApartByTheirHostNames) {
    env_.unset("COMPUTERNAME");
    env_.unset("HOSTNAME");
    state->host_name = [] { return std::optional<std::string>("front-counter"); };
    // The copied state shares the session, HTTP client and global store, so both workstations act
    // for the same account. The device store and host name are then replaced, or the two would
    // write the same file and carry the same name.
    auto back = std::make_shared<AppState>(*state);
    back->device = ConfigStore::load(root() / "back" / "config.json", "Device");
    back->host_name = [] { return std::optional<std::string>("back-office"); };
    CommandContext back_ctx{back, sidecar, events};
    auto back_call = [&](const std::string& name, const Json& args) {
        return call(name, args, &back_ctx);
    };

    auto front_claim = call("request_assignments", {{"numbers", {kMine}}});
    ASSERT_TRUE(front_claim) << front_claim.error();
    EXPECT_EQ((*front_claim)["allowed"], OrderedJson::array({kMine}));
    EXPECT_EQ((*front_claim)["response"]["device_id"], "front-counter");

    auto back_claim = back_call("request_assignments", {{"numbers", {kMine}}});
    // A denied number is not a command error: the call succeeds with an empty grant, and the reply
    // names the owner.
    ASSERT_TRUE(back_claim) << back_claim.error();
    EXPECT_TRUE((*back_claim)["allowed"].empty());
    EXPECT_EQ((*back_claim)["response"]["results"][kMine]["owner"], "front-counter");
    EXPECT_EQ(read_number_list(back->device->get("Account", "selected_fax_numbers")),
              std::vector<std::string>{});

    auto back_release = back_call("unregister_assignments", {{"numbers", {kMine}}});
    ASSERT_TRUE(back_release) << back_release.error();
    // Releasing another workstation's number is likewise reported per number, while the command
    // itself succeeds.
    EXPECT_NE((*back_release)["results"][kMine]["status"], "unregistered");
    // Asks the service's own records, since the reply alone would not prove that the front counter
    // still holds the number.
    EXPECT_EQ(account->assignments(kFaxUser).at(kMine),
              std::optional<std::string>("front-counter"));
    // Looks at the requests of both workstations, since sharing the placeholder name would make
    // them one device to the service.
    for (const auto& r : account->requests()) {
        EXPECT_EQ(r.body.find("UNKNOWN-DEVICE"), std::string::npos) << r.body;
    }
}

TEST_F(AssignmentCommandsTest, AMalformedNumbersArgumentIsRefusedBeforeAnyRequest) {
    // A bare string in place of an array is refused, even though it holds a valid number.
    auto result = call("request_assignments", {{"numbers", "5555550100"}});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("invalid args `numbers` for command `request_assignments`"),
              std::string::npos);
    EXPECT_TRUE(account->requests().empty());
}

}  // namespace
}  // namespace quorvel::testing
