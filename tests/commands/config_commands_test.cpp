/*
 * Sends the settings and config commands through a CommandDispatcher and checks both the answers
 * and what reaches the Device and Global files. A test prepares files on disk, calls start() to
 * build the state and dispatcher over them, then uses call() for each command. Several tests also
 * look into state_->device and state_->global, because the stored form differs from the answered
 * one: a polling frequency answered as the number 15 is stored as the text "15". Files written
 * after start() are not seen until a reload command or another start().
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/dispatcher.h"
#include "config/config_store.h"
#include "platform/data_protection.h"
#include "support/command_answer.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Fixture with a state and a dispatcher but no sidecar and no app handle. Neither exists until the
// test calls start(), so call() must not be used before it.
class ConfigCommandsTest : public testing::SandboxTest {
protected:
    // The base set-up runs first, then the machine key path is put back to no value so that each
    // test begins from the same setting.
    void SetUp() override {
        SandboxTest::SetUp();
        set_machine_key_path(std::nullopt);
    }
    // Kept out of SetUp so that a test can put files in place before the state is created. Calling
    // it again replaces the state and the dispatcher, which is how the reading-rules test loads
    // new file contents for each row.
    void start() {
        state_ = AppState::create();
        dispatcher_ =
            std::make_unique<CommandDispatcher>(CommandContext{state_, nullptr, nullptr}, pool_);
    }
    // The callback writes to a local by reference, and that local is read as soon as dispatch
    // returns. This works only for commands that answer before dispatch returns, as the
    // synchronous ones used here do. The starting error makes a missing answer show up as a
    // failure instead of an empty success.
    CommandResult call(const std::string& name, Json args = Json::object()) {
        CommandResult out = tl::unexpected(std::string("not answered"));
        EXPECT_TRUE(dispatcher_->dispatch(
            name, std::move(args), [&](CommandAnswer r) { out = testing::parse_answer(r); }));
        return out;
    }
    // Declared before the dispatcher, so it is destroyed after it.
    std::shared_ptr<asio::thread_pool> pool_ = std::make_shared<asio::thread_pool>(1);
    std::shared_ptr<AppState> state_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
};

TEST_F(ConfigCommandsTest, MissingDeviceFileThenFirstSet) {
    start();
    // With no Device file on disk the lookup still succeeds and gives the caller's fallback.
    EXPECT_EQ(call("get_config", {{"source", "device"},
                                  {"section", "UserSettings"},
                                  {"key", "theme"},
                                  {"fallback", "x"}})
                  .value(),
              "x");
    // A successful set answers JSON null. The same call has to create the file and the section,
    // since neither exists yet.
    ASSERT_EQ(call("set_config", {{"source", "device"},
                                  {"section", "UserSettings"},
                                  {"key", "theme"},
                                  {"value", "dark"}})
                  .value(),
              nullptr);
    // Compares the exact text, so the two-space indent and the absence of a final newline are part
    // of the expectation.
    EXPECT_EQ(read_file(device_config()),
              "{\n  \"UserSettings\": {\n    \"theme\": \"dark\"\n  }\n}");
}

TEST_F(ConfigCommandsTest, GetAndSetConfig) {
    // Section "N" is deliberately a number and not an object, which the later set_config has to
    // cope with.
    write_file(global_config(), R"({"S": {"null": null}, "N": 3})");
    start();
    struct Case {
        Json args;
        Json expected;
    };
    // A missing key gives the fallback, or null without one. A key that is present with the value
    // null counts as found, so "fb" is not used in the third row. In the last row "Global" is not
    // recognised as the Global store, so the lookup goes to the Device store, finds nothing there
    // and gives "fb".
    const Case cases[] = {
        {{{"source", "global"}, {"section", "S"}, {"key", "absent"}}, nullptr},
        {{{"source", "global"}, {"section", "S"}, {"key", "absent"}, {"fallback", nullptr}},
         nullptr},
        {{{"source", "global"}, {"section", "S"}, {"key", "null"}, {"fallback", "fb"}}, nullptr},
        {{{"source", "Global"}, {"section", "S"}, {"key", "null"}, {"fallback", "fb"}}, "fb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("get_config", c.args).value(), c.expected) << c.args.dump();

    // Setting a key in a section that is not an object replaces the section: 3 becomes {"k":
    // null}. The null is stored as a value and does not remove the key, and section "S" keeps its
    // content.
    ASSERT_TRUE(call("set_config",
                     {{"source", "global"}, {"section", "N"}, {"key", "k"}, {"value", nullptr}}));
    EXPECT_EQ(Json::parse(read_file(global_config())),
              Json::parse(R"({"N": {"k": null}, "S": {"null": null}})"));
    EXPECT_FALSE(fs::exists(device_config())) << "\"Global\" with a capital G is the Device store";
}

TEST_F(ConfigCommandsTest, SetConfigRejectsWithTheSaveError) {
    start();
    // A directory at the file's path makes the write fail whatever rights the test runs with.
    fs::create_directories(device_config());  // a folder where the file belongs
    auto r =
        call("set_config", {{"source", "device"}, {"section", "A"}, {"key", "k"}, {"value", 1}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("i/o: ")) << r.error();
    // The failed save does not roll back the store: the new value is still answered from memory.
    EXPECT_EQ(call("get_config", {{"source", "device"}, {"section", "A"}, {"key", "k"}}).value(),
              1);
}

TEST_F(ConfigCommandsTest, ReloadRereadsBothFiles) {
    // The state is created while both files are absent, so the values below can only come from the
    // reload.
    start();
    write_file(global_config(), R"({"A": {"k": "g"}})");
    write_file(device_config(), R"({"A": {"k": "d"}})");
    EXPECT_EQ(call("reload_config_files").value(), nullptr);
    EXPECT_EQ(call("get_config", {{"source", "global"}, {"section", "A"}, {"key", "k"}}).value(),
              "g");
    EXPECT_EQ(call("get_config", {{"source", "device"}, {"section", "A"}, {"key", "k"}}).value(),
              "d");
}

TEST_F(ConfigCommandsTest, SettingsDefaultsInOrder) {
    start();
    const auto v = call("get_settings").value();
    const OrderedJson expected = OrderedJson::parse(R"({"fax_user":"","validation_status":false,
        "authentication_token_set":false,"polling_frequency":5,"download_method":"PDF",
        "file_name_format":"cid","save_path":"","print_faxes":false,"printer_name":"",
        "notifications_enabled":true,"close_to_tray":false,"archive_duration":365,"theme":"light",
        "logging_level":"Debug","integration_enabled":false,"integration_software":"",
        "libertyrx_enabled":false,"libertyrx_port":18761,"liberty_npi":"",
        "liberty_api_key_configured":false,"libertyrx_allowed_ips":"","winrx_path":""})");
    // Compares the dumped text and not the values, so the order of the fields and the number
    // format count too.
    EXPECT_EQ(v.dump(), expected.dump());
}

// Each row gives the text of both files, one field of the settings view and the value expected for
// it. An unusable stored value does not make get_settings fail; the field takes a default or a
// fixed value.
TEST_F(ConfigCommandsTest, SettingsReadingRules) {
    struct Case {
        const char* name;
        std::string global;
        std::string device;
        const char* field;
        // Typed JSON and not text, so a row also fixes the type: the stored text "15" must come
        // back as the number 15.
        OrderedJson expected;
    };
    // Whole numbers may be stored as numbers or as signed text, so "+7" reads as 7. Fractions,
    // blanks and letters give the default 5, and 9223372036854775808, one above the signed 64-bit
    // maximum, gives 365. The Fax Options flags are on only for the text "yes" in any letter case:
    // JSON true reads as false, even for notifications_enabled, whose default is true.
    // enable_third_party accepts JSON true as well. For liberty_npi the Global value wins, null
    // falls through to the Device value, and the number 5 gives an empty text without falling
    // through.
    const Case cases[] = {
        {"number as text", "{}", R"({"Fax Options": {"polling_frequency": "15"}})",
         "polling_frequency", 15},
        {"number", "{}", R"({"Fax Options": {"polling_frequency": 15}})", "polling_frequency", 15},
        {"negative text", "{}", R"({"Fax Options": {"polling_frequency": "-3"}})",
         "polling_frequency", -3},
        {"plus sign", "{}", R"({"Fax Options": {"polling_frequency": "+7"}})", "polling_frequency",
         7},
        {"fraction text", "{}", R"({"Fax Options": {"polling_frequency": "15.0"}})",
         "polling_frequency", 5},
        {"fraction", "{}", R"({"Fax Options": {"polling_frequency": 15.5}})", "polling_frequency",
         5},
        {"leading blank", "{}", R"({"Fax Options": {"polling_frequency": " 15"}})",
         "polling_frequency", 5},
        {"trailing blank", "{}", R"({"Fax Options": {"polling_frequency": "15 "}})",
         "polling_frequency", 5},
        {"letters", "{}", R"({"Fax Options": {"polling_frequency": "abc"}})", "polling_frequency",
         5},
        {"too big", "{}", R"({"Fax Options": {"archive_duration": "9223372036854775808"}})",
         "archive_duration", 365},
        {"too big number", "{}", R"({"Fax Options": {"archive_duration": 9223372036854775808}})",
         "archive_duration", 365},
        {"YES", "{}", R"({"Fax Options": {"print_faxes": "YES"}})", "print_faxes", true},
        {"Yes with blank", "{}", R"({"Fax Options": {"print_faxes": "Yes "}})", "print_faxes",
         false},
        {"true text", "{}", R"({"Fax Options": {"print_faxes": "true"}})", "print_faxes", false},
        {"JSON true", "{}", R"({"Fax Options": {"print_faxes": true}})", "print_faxes", false},
        {"notifications JSON true", "{}", R"({"Fax Options": {"notifications_enabled": true}})",
         "notifications_enabled", false},
        {"third party JSON true",
         R"({"Integrations": {"integration_settings": {"enable_third_party": true}}})", "{}",
         "integration_enabled", true},
        {"third party yes",
         R"({"Integrations": {"integration_settings": {"enable_third_party": "yes"}}})", "{}",
         "integration_enabled", true},
        {"settings as text", R"({"Integrations": {"integration_settings": "x"}})", "{}",
         "integration_enabled", false},
        {"software",
         R"({"Integrations": {"integration_settings": {"integration_software": "CRX"}}})", "{}",
         "integration_software", "CRX"},
        {"global npi hides device", R"({"Integrations": {"liberty_npi": "G"}})",
         R"({"Integrations": {"liberty_npi": "D"}})", "liberty_npi", "G"},
        {"null global npi", R"({"Integrations": {"liberty_npi": null}})",
         R"({"Integrations": {"liberty_npi": "D"}})", "liberty_npi", "D"},
        {"numeric global npi", R"({"Integrations": {"liberty_npi": 5}})",
         R"({"Integrations": {"liberty_npi": "D"}})", "liberty_npi", ""},
        {"validation text", R"({"Account": {"validation_status": "true"}})", "{}",
         "validation_status", false},
        {"token set", R"({"Account": {"authentication_token": "t"}})", "{}",
         "authentication_token_set", true},
        {"empty token", R"({"Account": {"authentication_token": ""}})", "{}",
         "authentication_token_set", false},
        {"theme number", "{}", R"({"UserSettings": {"theme": 1}})", "theme", "light"},
    };
    // Both files are rewritten for every row and start() follows the writes, so no row sees values
    // from the one before. The lookup by field gives null for an absent member, which then differs
    // from the expected value.
    for (const auto& c : cases) {
        write_file(global_config(), c.global);
        write_file(device_config(), c.device);
        start();
        EXPECT_EQ(call("get_settings").value()[c.field], c.expected) << c.name;
    }
}

TEST_F(ConfigCommandsTest, SaveSettingsWritesOnlyWhatWasSent) {
    start();
    // An empty payload succeeds without creating either file.
    EXPECT_EQ(call("save_settings", {{"settings", Json::object()}}).value(), nullptr);
    EXPECT_FALSE(fs::exists(device_config()));
    EXPECT_FALSE(fs::exists(global_config()));

    // The theme belongs to the Device store and the logging level to the Global store. A save must
    // write only the file that holds a sent field.
    ASSERT_TRUE(call("save_settings", {{"settings", {{"theme", "dark"}}}}));
    EXPECT_TRUE(fs::exists(device_config()));
    EXPECT_FALSE(fs::exists(global_config()));
    // Removed so that the next checks show what the second save wrote and not what the first one
    // left behind.
    fs::remove(device_config());

    ASSERT_TRUE(call("save_settings", {{"settings", {{"logging_level", "Info"}}}}));
    EXPECT_TRUE(fs::exists(global_config()));
    EXPECT_FALSE(fs::exists(device_config()));

    // Reading accepts "5" as text, but saving wants a real number. The valid theme beside it must
    // not be saved either, so the whole payload is checked before anything is written.
    EXPECT_FALSE(
        call("save_settings", {{"settings", {{"polling_frequency", "5"}, {"theme", "x"}}}}));
    EXPECT_FALSE(fs::exists(device_config())) << "a rejected payload writes nothing";

    // Numbers and flags are stored as text: 0 becomes "0" and true becomes "Yes". Zero is a real
    // value and must read back as 0, not as the default 5.
    ASSERT_TRUE(
        call("save_settings", {{"settings", {{"polling_frequency", 0}, {"print_faxes", true}}}}));
    EXPECT_EQ(state_->device->get("Fax Options", "polling_frequency"), "0");
    EXPECT_EQ(state_->device->get("Fax Options", "print_faxes"), "Yes");
    EXPECT_EQ(call("get_settings").value()["polling_frequency"], 0);
}

TEST_F(ConfigCommandsTest, SaveSettingsRejectsIllTypedFields) {
    start();
    // The JSON type decides and not the value, so 5.0 is refused although it is whole.
    // 9223372036854775808 does not fit a signed 64-bit integer. The last two entries are not
    // objects at all.
    const Json bad[] = {
        {{"polling_frequency", 5.5}},
        {{"polling_frequency", 5.0}},
        {{"print_faxes", "Yes"}},
        {{"libertyrx_port", 9223372036854775808ull}},
        {{"theme", 1}},
        Json("x"),
        Json::array(),
    };
    for (const auto& settings : bad) {
        auto r = call("save_settings", {{"settings", settings}});
        ASSERT_FALSE(r) << settings.dump();
        // Only the prefix is compared, since the rest of the message varies with the payload.
        EXPECT_TRUE(r.error().starts_with("invalid args `settings` for command `save_settings`: "))
            << r.error();
    }
}

TEST_F(ConfigCommandsTest, IntegrationSettingsKeepOtherMembers) {
    // The integration fields share one nested object, so a save has to merge into it. Turning the
    // flag off changes "Yes" to "No" and leaves "other" at 1.
    write_file(
        global_config(),
        R"({"Integrations": {"integration_settings": {"enable_third_party": "Yes", "other": 1}}})");
    start();
    ASSERT_TRUE(call("save_settings", {{"settings", {{"integration_enabled", false}}}}));
    EXPECT_EQ(state_->global->get("Integrations", "integration_settings"),
              Json::parse(R"({"enable_third_party": "No", "other": 1})"));

    // There is nothing to merge with when the stored value is text. It is replaced by an object
    // that holds just the member that was sent.
    state_->global->set("Integrations", "integration_settings", "text");
    ASSERT_TRUE(call("save_settings", {{"settings", {{"integration_software", "CRX"}}}}));
    EXPECT_EQ(state_->global->get("Integrations", "integration_settings"),
              Json::parse(R"({"integration_software": "CRX"})"));
}

TEST_F(ConfigCommandsTest, LibertyApiKeyIsTrimmedAndProtected) {
    start();
    ASSERT_TRUE(call("save_settings", {{"settings", {{"liberty_api_key", "  key-123 \t"}}}}));
    // The key is stored under a name of its own in encrypted form. Decrypting it must give the
    // text without the surrounding blanks and tab.
    const Json stored = state_->device->get("Integrations", "liberty_api_key_enc");
    ASSERT_TRUE(stored.is_string());
    EXPECT_EQ(dpapi_decrypt(stored.get<std::string>()).value(), "key-123");
    EXPECT_EQ(read_file(device_config()).find("key-123"), std::string::npos)
        << "never in the clear";
    // The settings view tells only that a key is present.
    EXPECT_EQ(call("get_settings").value()["liberty_api_key_configured"], true);

    // With the file gone, any write caused by the blank key would be visible as a new file.
    fs::remove(device_config());
    ASSERT_TRUE(call("save_settings", {{"settings", {{"liberty_api_key", "   "}}}}));
    EXPECT_FALSE(fs::exists(device_config())) << "a blank key alone saves nothing";
}

TEST_F(ConfigCommandsTest, WholeViewSentBackRewritesEverySetting) {
    write_file(device_config(),
               R"({"Fax Options": {"polling_frequency": 15, "print_faxes": "YES"}})");
    start();
    // The view also carries members that only report a state, such as authentication_token_set,
    // and sending them back must not cause a refusal.
    const OrderedJson view = call("get_settings").value();
    ASSERT_TRUE(call("save_settings", {{"settings", Json::parse(view.dump())}}));
    // The round trip brings stored values into one form: the number 15 becomes "15" and "YES"
    // becomes "Yes". Fields that were absent are written with their defaults, so
    // notifications_enabled and logging_level now exist in the stores.
    EXPECT_EQ(state_->device->get("Fax Options", "polling_frequency"), "15");
    EXPECT_EQ(state_->device->get("Fax Options", "print_faxes"), "Yes");
    EXPECT_EQ(state_->device->get("Fax Options", "notifications_enabled"), "Yes");
    EXPECT_EQ(state_->global->get("UserSettings", "logging_level"), "Debug");
    EXPECT_TRUE(fs::exists(global_config()));
    // Rewriting the storage must not change what the page sees, down to the field order.
    EXPECT_EQ(call("get_settings").value().dump(), view.dump());
}

TEST_F(ConfigCommandsTest, GlobalSaveFailureStopsBeforeTheDeviceSave) {
    start();
    fs::create_directories(global_config());  // the Global file cannot be replaced
    // The payload touches both stores. The Global file is saved first, and its failure ends the
    // command before the Device file is written, although the theme has already been set in
    // memory.
    auto r = call("save_settings", {{"settings", {{"theme", "dark"}, {"logging_level", "Info"}}}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("i/o: ")) << r.error();
    EXPECT_FALSE(fs::exists(device_config()));
    EXPECT_EQ(call("get_settings").value()["theme"], "dark") << "held in memory";
}

}  // namespace
}  // namespace quorvel
