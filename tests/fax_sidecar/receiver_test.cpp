// The fax receiver against the fax-service stand-in: what lands in the save folder, in which
// format and name, exactly once, and the events that tell the page about it.
#include <fstream>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "receiver_fixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using standins::Gate;
using standins::Scripted;
namespace fax = standins::fax;

// Checks the receiver from end to end: a test places faxes at the local fax service, lets the
// sidecar run a pass, and compares the events, the save folder and the service's request log. Most
// checks compare the whole list of event names, so an extra or missing event fails as well as a
// wrong order. Gates hold a pass inside the fax list, so that other calls surely meet it half-way.
// Restarts use the same directory, so what a new process knows about earlier faxes comes from
// disk.
std::vector<std::string> event_names(const std::vector<Json>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e["event"]);
    return names;
}

class ReceiverTest : public FaxServiceFixture {};

struct FormatCase {
    const char* method;
    const char* name_format;
    std::vector<std::string> names;  // regexes, sorted as the folder lists them
    // Left empty for JPG, where the first three bytes of the file are compared instead.
    const char* tool;
    const char* expect;  // text the tool must print for the first file
};

class ReceiverFormatTest : public FaxServiceFixture,
                           public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ReceiverFormatTest, APlacedFaxIsSavedInTheChosenFormatAndNameWithinOnePoll) {
    const FormatCase& c = GetParam();
    {
        // Printing and notifications are switched on over the fixture's defaults, so a single pass
        // shows the file, the event, the notification and the print job.
        write_device_config({{"download_method", c.method},
                             {"file_name_format", c.name_format},
                             {"print_faxes", "Yes"},
                             {"printer_name", "Front Desk"},
                             {"notifications_enabled", "Yes"}});
        auto sc = start_sidecar();
        // The caller's number has punctuation on purpose: the events keep "(555) 555-0199" as it
        // is, while the file name has only the digits, 5555550199.
        std::string id = fax_.place_inbound_fax(kFaxUser, "(555) 555-0199", 2);
        fax_.place_inbound_fax(kSecondMailbox, "5555550177");  // a number not selected here

        auto events = poll_once(*sc);
        EXPECT_EQ(event_names(events),
                  (std::vector<std::string>{"receiver_poll_started", "fax_received", "notification",
                                            "receiver_pass_complete"}));
        // Stops the test here on a wrong count, since the checks below index up to events[3].
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[1]["data"]["id"], id);
        EXPECT_EQ(events[1]["data"]["from"], "(555) 555-0199");
        EXPECT_EQ(events[1]["data"]["pages"], 2);
        EXPECT_EQ(events[2]["data"]["message"], "New fax received from (555) 555-0199");
        EXPECT_EQ(events[3]["data"]["processed"], 1);

        auto files = saved_files();
        ASSERT_EQ(files.size(), c.names.size());
        for (size_t i = 0; i < files.size(); ++i) {
            // regex_match needs the whole name to fit, so an added suffix such as _2 fails.
            EXPECT_TRUE(std::regex_match(files[i], std::regex(c.names[i]))) << files[i];
        }
        // JPEG files are checked by their signature: no JPEG tool is part of the build image.
        std::string info = std::string(c.tool).empty()
                               ? file_bytes(save_dir() / files[0]).substr(0, 3)
                               : run_tool({c.tool, (save_dir() / files[0]).string()});
        EXPECT_NE(info.find(c.expect), std::string::npos) << info;
        if (std::string(c.method) == "TIFF") {
            // TIFF counts pages from 0, so 1-2 is the second page of two.
            EXPECT_NE(info.find("Page Number: 1-2"), std::string::npos) << "two pages: " << info;
        }
        std::string printed = file_bytes(print_record());
        EXPECT_NE(printed.find(R"("printer":"Front Desk")"), std::string::npos) << printed;
        // For JPG the last file is page 2, so this also shows that printing went beyond the first
        // page.
        EXPECT_NE(printed.find(files.back()), std::string::npos) << printed;
    }
}

// The last argument names each test after its method. Such names must be unique and alphanumeric,
// so a second case for the same method needs another naming rule.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReceiverFormatTest,
    ::testing::Values(
        FormatCase{"PDF", "cid", {R"(5555550199\.pdf)"}, "pdfinfo", "Pages:           2"},
        FormatCase{"JPG",
                   "cid_date",
                   {R"(5555550199_\d{8}_\d{6}_page1\.jpg)", R"(5555550199_\d{8}_\d{6}_page2\.jpg)"},
                   "",
                   "\xFF\xD8\xFF"},
        FormatCase{"TIFF",
                   "date",
                   {R"(\d{8}_\d{6}\.tif)"},
                   "tiffinfo",
                   "Compression Scheme: CCITT Group 4"}),
    [](const auto& info) { return std::string(info.param.method); });

TEST_F(ReceiverTest, AFaxIsTakenOnceAcrossOverlappingPollsAndRestartsAndNothingIsOverwritten) {
    write_device_config();
    fs::create_directories(save_dir());
    std::ofstream(save_dir() / "5555550199.pdf") << "an older fax the user kept";
    std::string id = fax_.place_inbound_fax(kFaxUser, "5555550199");
    {
        auto sc = start_sidecar();
        auto gate = std::make_shared<Gate>();
        fax_.script(fax::kFaxList, Scripted::hold(gate));
        sc->send("poll_now");
        wait_event(*sc, "receiver_poll_started");
        // A pass is held inside the fax list: further polls join it.
        EXPECT_EQ(sc->call("poll_now")["started"], false);
        EXPECT_EQ(sc->call("get_receiver_status")["polling"], true);
        gate->open();
        EXPECT_EQ(wait_event(*sc, "receiver_pass_complete")["processed"], 1);
        EXPECT_EQ(sc->call("get_receiver_status")["polling"], false);
        EXPECT_EQ(event_names(poll_once(*sc)),
                  (std::vector<std::string>{"receiver_poll_started", "receiver_pass_complete"}));
    }
    auto sc = start_sidecar();
    auto events = poll_once(*sc);
    ASSERT_EQ(event_names(events),
              (std::vector<std::string>{"receiver_poll_started", "receiver_pass_complete"}));
    EXPECT_EQ(events[1]["data"]["processed"], 0);
    EXPECT_FALSE(events[1]["data"].contains("reason")) << "a pass that looked has no reason";
    EXPECT_EQ(saved_files(), (std::vector<std::string>{"5555550199.pdf", "5555550199_2.pdf"}));
    EXPECT_EQ(file_bytes(save_dir() / "5555550199.pdf"), "an older fax the user kept");
    EXPECT_EQ(fax_.requests_to(fax::kPdf).size(), 1u) << "downloaded exactly once";
    (void)id;
}

TEST_F(ReceiverTest, RetrievalFollowsTheWorkstationRoleAndReportsFailures) {
    fax_.place_inbound_fax(kFaxUser, "5555550199");
    {
        write_device_config({}, {{"vintrel_mode", "sender"}});
        auto sc = start_sidecar();
        auto events = poll_once(*sc);
        EXPECT_EQ(event_names(events),
                  (std::vector<std::string>{"receiver_poll_started", "receiver_pass_complete"}));
        EXPECT_TRUE(fax_.requests_to(fax::kFaxList).empty()) << "a sender lists nothing";
        // The page shows why nothing came in, not only that the poll completed.
        EXPECT_EQ(events[1]["data"]["reason"], "no fax number is claimed for this workstation");
    }
    {
        write_device_config({{"save_path", ""}});
        auto sc = start_sidecar();
        auto events = poll_once(*sc);
        ASSERT_EQ(event_names(events),
                  (std::vector<std::string>{"receiver_poll_started", "receiver_error"}));
        EXPECT_EQ(events[1]["data"]["error"], "no save folder is set; choose one in Settings");
        EXPECT_EQ(sc->call("get_receiver_status")["last_error"],
                  "no save folder is set; choose one in Settings");
    }
    write_device_config();
    auto sc = start_sidecar();
    fax_.script(fax::kFaxList, Scripted::reply(500, R"({"error":"down"})"));
    auto failed = poll_once(*sc);
    ASSERT_EQ(event_names(failed),
              (std::vector<std::string>{"receiver_poll_started", "receiver_error"}));
    EXPECT_NE(failed[1]["data"]["error"].get<std::string>().find("HTTP 500"), std::string::npos);
    EXPECT_TRUE(saved_files().empty());

    // An expired token is refreshed once through the core and the pass goes on.
    account_.expire_bearer_tokens();
    auto events = poll_once(*sc);
    EXPECT_EQ(event_names(events),
              (std::vector<std::string>{"receiver_poll_started", "fax_received",
                                        "receiver_pass_complete"}));
    EXPECT_GE(refreshes_, 1);
    EXPECT_EQ(saved_files(), (std::vector<std::string>{"5555550199.pdf"}));
}

TEST_F(ReceiverTest, EveryStartRunsAPassAtOnceAndReportsItsState) {
    write_device_config({{"polling_frequency", "15"}});
    auto sc = start_sidecar();
    // A ready sidecar does not poll by itself; start_receiver has to be called.
    EXPECT_EQ(sc->call("get_receiver_status")["running"], false);
    EXPECT_EQ(sc->call("start_receiver")["running"], true);
    // The status is read only after a finished pass, because last_poll_at needs one.
    wait_event(*sc, "receiver_pass_complete");
    Json status = sc->call("get_receiver_status");
    EXPECT_EQ(status["running"], true);
    EXPECT_FALSE(status.contains("reason"));
    EXPECT_TRUE(status["last_poll_at"].is_string());
    // The setting of 15 is in minutes, so the timer starts at 900 seconds. Anything from 841 to
    // 900 passes, which leaves the test almost a minute to get here.
    EXPECT_GT(status["next_poll_in_seconds"].get<int>(), 14 * 60);
    EXPECT_LE(status["next_poll_in_seconds"].get<int>(), 15 * 60);

    // A claim starts the running receiver again: the new number's fax comes in now, not a whole
    // interval later.
    fax_.place_inbound_fax(kFaxUser, "5555550199");
    sc->call("start_receiver");
    // The wait gives up after 30 seconds and the next regular pass is 15 minutes away, so only a
    // pass run at once can bring this event.
    wait_event(*sc, "fax_received");
    EXPECT_EQ(wait_event(*sc, "receiver_pass_complete")["processed"], 1);

    // A start while a pass is held in the fax list runs one more pass after it, which sees what
    // the claim changed.
    auto gate = std::make_shared<Gate>();
    fax_.script(fax::kFaxList, Scripted::hold(gate));
    sc->send("poll_now");
    wait_event(*sc, "receiver_poll_started");
    // This call must return while the pass is still held, since the gate opens only afterwards.
    sc->call("start_receiver");
    gate->open();
    wait_event(*sc, "receiver_pass_complete");
    // The second start event is the proof: no other poll was requested, so this pass comes from
    // start_receiver.
    wait_event(*sc, "receiver_poll_started");
    wait_event(*sc, "receiver_pass_complete");
    EXPECT_EQ(sc->call("reset_poll_timer")["ok"], true);
}

// The close warning trusts `running`: it is true only where a pass has something to retrieve.
TEST_F(ReceiverTest, TheReceiverReportsRunningOnlyWithSomethingToRetrieve) {
    // Options and account left as {} are null and keep the fixture's defaults, so each case breaks
    // just one condition.
    struct Case {
        const char* name;
        Json options;
        Json account;
        bool connected;
        const char* reason;
    };
    const Case cases[] = {
        {"no account", {}, {}, false, "no fax account is connected on this workstation"},
        {"sender only",
         {},
         {{"vintrel_mode", "sender"}},
         true,
         "no fax number is claimed for this workstation"},
        {"no number",
         {},
         {{"selected_fax_numbers", Json::array()}},
         true,
         "no fax number is claimed for this workstation"},
        {"no save folder",
         {{"save_path", ""}},
         {},
         true,
         "no save folder is set; choose one in Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_device_config(c.options, c.account);
        // write_device_config() also writes the global config with a connected user, so the file
        // has to be removed after it and before the sidecar starts.
        if (!c.connected) fs::remove(sandbox().global_config());
        auto sc = start_sidecar();
        // The refusal comes in the answer itself, and the status asked for afterwards has to give
        // the same reason.
        Json started = sc->call("start_receiver");
        EXPECT_EQ(started["running"], false);
        EXPECT_EQ(started["reason"], c.reason);
        Json status = sc->call("get_receiver_status");
        EXPECT_EQ(status["running"], false);
        EXPECT_EQ(status["reason"], c.reason);
    }
}

TEST_F(ReceiverTest, KillsDuringSavesNeitherDoubleNorLoseAFaxNorLeaveHiddenFiles) {
    // As JPG a fax of two pages is two files, so a kill can also fall between the pages of one
    // fax.
    write_device_config({{"download_method", "JPG"}});
    std::set<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        // With i = 3 the caller is 5555550203, which gives 5555550203_page1.jpg and
        // 5555550203_page2.jpg. Six faxes make 12 expected files.
        const std::string caller = fmt::format("55555502{:02}", i);
        fax_.place_inbound_fax(kFaxUser, caller, 2);
        expected.insert(caller + "_page1.jpg");
        expected.insert(caller + "_page2.jpg");
    }
    // Each round is killed as soon as one fax is in: the next one is then somewhere in its
    // download or its save.
    for (int round = 0; round < 6; ++round) {
        auto sc = start_sidecar();
        sc->send("poll_now");
        // The end of the pass counts too: a round may find no faxes left, and would otherwise wait
        // in vain for fax_received.
        sc->wait_for([](const Json& l) {
            return l.value("event", "") == "fax_received" ||
                   l.value("event", "") == "receiver_pass_complete";
        });
        sc->kill();
    }
    auto sc = start_sidecar();
    // The one pass that is not killed: it has to finish what the rounds broke off and fetch what
    // is still missing.
    poll_once(*sc);
    const auto files = saved_files();
    // The listing includes hidden names, so a missing page, a leftover temporary file and a second
    // copy under a _2 name each make the sets differ.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
    EXPECT_EQ(files.size(), expected.size()) << "no fax saved twice, no hidden file left";
}

}  // namespace
}  // namespace quorvel::testing
