/*
 * Checks how application state is loaded from the global and device config files, shown as a
 * snapshot, and cleared when re-authentication is requested. Fixture tests write their JSON into
 * sandbox paths before calling AppState::create, then look at the snapshot, the files on disk, the
 * recorded events and the log. The table tests cover number list parsing and the reauth switch
 * without building any state.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "auth/auth_state.h"
#include "config/config_store.h"
#include "config/number_list.h"
#include "platform/known_folders.h"
#include "state/app_state.h"
#include "state/app_state_view.h"
#include "state/reauth.h"
#include "support/recording_event_sink.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

using testing::read_file;
using testing::write_file;

TEST(NumberList, SelectedNumbers) {
    struct Case {
        Json value;
        std::vector<std::string> expected;
    };
    // Plain text is split at commas, trimmed and stripped of empty pieces. Text holding a JSON
    // array of strings yields its elements untouched, spaces included, but one non-string element
    // sends the whole text back to comma splitting, hence pieces such as "5]". A real JSON array
    // instead drops just its non-string elements, and other types give an empty list.
    const Case cases[] = {
        {" 5551 ,  5552", {"5551", "5552"}},
        {" , ,, ", {}},
        {R"([" 5551 ", "5552"])", {" 5551 ", "5552"}},
        {R"(["5551", 5])", {"[\"5551\"", "5]"}},
        {Json::parse(R"(["5551", 5, "5552", null])"), {"5551", "5552"}},
        {nullptr, {}},
        {5, {}},
        {true, {}},
        {Json::object(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_number_list(c.value), c.expected) << c.value.dump();
    // Unlike read_number_list, this reader does not treat the text as a JSON array: it splits at
    // the comma and leaves the brackets and quotes in the pieces.
    EXPECT_EQ(read_fax_number_list(R"(["1","2"])"), (std::vector<std::string>{"[\"1\"", "\"2\"]"}));
}

class AppStateTest : public testing::SandboxTest {};

TEST_F(AppStateTest, CreateLoadsBothStoresAndTheTokenCache) {
    write_file(global_config(), R"({"Account": {"fax_user": "pharm", "authentication_token": "t",
        "all_fax_numbers": ["5551", "5552"], "validation_status": true},
        "Token": {"jwt_token": "j", "bearer_token": "b", "bearer_token_expires_at": "2026-05-01T10:30:00Z"}})");
    write_file(device_config(),
               R"({"Account": {"selected_fax_numbers": "5551", "vintrel_mode": "full"},
        "Fax Options": {"save_path": "/faxes"}})");
    auto state = AppState::create();
    ASSERT_TRUE(state->global && state->device && state->auth && state->http);
    EXPECT_EQ(state->global->path(), global_config());
    EXPECT_EQ(state->device->path(), device_config());
    EXPECT_EQ(state->global->label(), "Global");
    EXPECT_EQ(state->device->label(), "Device");
    // Comparing the dumped text pins the order of the members as well as their values. The
    // selected numbers, mode and save path come from the device file, the rest from the global
    // one; the single string "5551" comes out as a one-element list.
    EXPECT_EQ(
        to_json(app_state_snapshot(*state->auth, *state->device)).dump(),
        R"({"ready":true,"fax_user":"pharm","vintrel_mode":"full","validation_status":true,)"
        R"("has_bearer_token":true,"bearer_token_expires":"2026-05-01T10:30:00Z",)"
        R"("selected_fax_numbers":["5551"],"all_fax_numbers":["5551","5552"],"save_path":"/faxes"})");
}

// No global file is written, so the account fields have nothing to load. A mode of the wrong type
// falls back to "limited" and a null save path to an empty string.
TEST_F(AppStateTest, SnapshotFallbacks) {
    write_file(device_config(),
               R"({"Account": {"vintrel_mode": 3}, "Fax Options": {"save_path": null}})");
    auto state = AppState::create();
    // An empty token counts as no token, yet the expiry is still reported: the two fields are
    // judged separately.
    state->auth->state.bearer_token = "";
    state->auth->state.bearer_token_expires_at = "2026-05-01T10:30:00Z";
    const auto v = to_json(app_state_snapshot(*state->auth, *state->device));
    EXPECT_EQ(v["vintrel_mode"], "limited");
    EXPECT_EQ(v["save_path"], "");
    EXPECT_EQ(v["has_bearer_token"], false);
    EXPECT_EQ(v["bearer_token_expires"], "2026-05-01T10:30:00Z");
    EXPECT_EQ(v["fax_user"], "");
    EXPECT_EQ(v["selected_fax_numbers"], OrderedJson::array());
}

TEST(ReauthSwitch, ArgumentsAndEnvironment) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        bool expected;
    };
    // The argument must match exactly, in case and in full, but may stand at any position, even
    // the first. The variable accepts "1" or "true" in any letter case, without trimming, so "
    // true" is refused.
    const Case cases[] = {
        {{"quorvel", "--reauth"}, std::nullopt, true},
        {{"quorvel", "--x", "--reauth", "--y"}, std::nullopt, true},
        {{"--reauth"}, std::nullopt, true},
        {{"quorvel", "--REAUTH"}, std::nullopt, false},
        {{"quorvel", "--reauth=1"}, std::nullopt, false},
        {{"quorvel", "-reauth"}, std::nullopt, false},
        {{"quorvel"}, "1", true},
        {{"quorvel"}, "true", true},
        {{"quorvel"}, "TrUe", true},
        {{"quorvel"}, "yes", false},
        {{"quorvel"}, "0", false},
        {{"quorvel"}, "", false},
        {{"quorvel"}, " true", false},
        {{"quorvel"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Answers for this one name only, so a lookup of any other variable would fail the cases
        // that expect true.
        auto env = [&](const char* name) -> std::optional<std::string> {
            return std::string(name) == "FAX_REAUTH" ? c.env : std::nullopt;
        };
        // One case has a single argument, so the message checks the size before reading index 1.
        EXPECT_EQ(reauth_requested(c.args, env), c.expected)
            << (c.args.size() > 1 ? c.args[1] : "") << " / " << c.env.value_or("(unset)");
    }
    // Goes through the real environment, which ScopedEnv restores at the end of the test. The byte
    // 0xff cannot occur in valid UTF-8.
    testing::ScopedEnv e;
    e.set("FAX_REAUTH", "\xff");
    EXPECT_FALSE(reauth_requested({"quorvel"}, [](const char* n) { return env_text(n); }))
        << "a value that is not text requests nothing";
}

TEST_F(AppStateTest, ReauthClearsCacheAndFile) {
    write_file(global_config(), R"({"Account": {"fax_user": "pharm", "authentication_token": "t",
        "domain_uuid": "dom", "all_fax_numbers": ["5551"], "validation_status": true},
        "Token": {"jwt_token": "j", "bearer_token": "b", "bearer_token_expires_at": "x", "bearer_token_retrieved": "y"}})");
    auto state = AppState::create();
    auto sink = std::make_shared<testing::RecordingEventSink>();
    // The sink must be attached before apply_reauth, or the lifecycle event would not be recorded.
    state->auth->state.app_handle = sink;
    apply_reauth(*state);

    // Credentials are set to null rather than removed, and validation turns false; the user name,
    // domain and number list stay in the file.
    const Json file = Json::parse(read_file(global_config()));
    EXPECT_EQ(file, Json::parse(R"({"Account": {"fax_user": "pharm", "authentication_token": null,
        "domain_uuid": "dom", "all_fax_numbers": ["5551"], "validation_status": false},
        "Token": {"jwt_token": null, "bearer_token": null, "bearer_token_expires_at": null,
        "bearer_token_retrieved": null}})"));
    const auto& s = state->auth->state;
    EXPECT_EQ(s.domain_uuid, "dom");
    EXPECT_EQ(s.all_fax_numbers, std::vector<std::string>{"5551"});
    EXPECT_EQ(s.lifecycle, AuthLifecycle(LifecycleUninitialized{}));
    // Memory and file differ on purpose in this expectation: the snapshot's fax_user is empty
    // although the file keeps "pharm", while the numbers survive in both.
    const auto v = to_json(app_state_snapshot(*state->auth, *state->device));
    EXPECT_EQ(v["fax_user"], "");
    EXPECT_EQ(v["validation_status"], false);
    EXPECT_EQ(v["has_bearer_token"], false);
    EXPECT_EQ(v["bearer_token_expires"], "");
    EXPECT_EQ(v["all_fax_numbers"], OrderedJson::array({"5551"}));

    // Asserted, not merely expected, because the next lines read element 0. The event's "from"
    // value also shows that the cached credentials had been loaded as an authenticated state.
    ASSERT_EQ(sink->count(), 1u);
    EXPECT_EQ(sink->events()[0].payload["from"], "Authenticated");
    EXPECT_EQ(sink->events()[0].payload["reason"], "--reauth flag");
    EXPECT_TRUE(logged("WARN", "--reauth flag detected; clearing stored credentials"));
    EXPECT_TRUE(log_contains("[quorvel] [WARN]"));
}

TEST_F(AppStateTest, ReauthSaveFailureIsLoggedAndMemoryStaysCleared) {
    write_file(global_config(), R"({"Account": {"fax_user": "pharm", "authentication_token": "t"},
        "Token": {"jwt_token": "j"}})");
    auto state = AppState::create();
    // Putting a directory where the file was makes the save fail. This has to follow create, which
    // needs the readable file to load the credentials that are then cleared.
    std::filesystem::remove(global_config());
    std::filesystem::create_directories(global_config());
    apply_reauth(*state);
    EXPECT_EQ(state->auth->state.fax_user, std::nullopt);
    // The match stops after "i/o: " because the remaining text depends on the system's error
    // message.
    EXPECT_TRUE(log_contains("[ERROR] --reauth: failed to persist cleared config: i/o: "));
}

}  // namespace
}  // namespace quorvel
