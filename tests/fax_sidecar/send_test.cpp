// Preparing sends and the outbox, against the fax-service stand-in: cover pages, attachment
// conversion, what a failed send leaves behind and how it is sent again.
#include <fstream>

#include "receiver_fixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
namespace fax = standins::fax;

class SendTest : public FaxServiceFixture {
  protected:
    fs::path write_attachment(const std::string& name, const std::string& content) {
        fs::path p = dir_.path() / "docs" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    Json send_params(const Json& files, bool cover) {
        return Json{{"recipient", "(555) 555-0142"}, {"files", files},
                    {"caller_id", kOwnNumber},       {"include_cover", cover},
                    {"cover_attn", "Dr. Rivera"},    {"cover_memo", "Refill request"}};
    }
    // The fax the sidecar uploaded last, as the stand-in keeps it.
    std::string sent_fax_id() {
        auto sent = fax_.faxes(kFaxUser, "outbound");
        return sent.empty() ? std::string() : sent.back().id;
    }
    Json send_event(SidecarProcess& sc) {
        auto done = sc.wait_for([](const Json& l) {
            std::string e = l.value("event", "");
            return e == "send_complete" || e == "send_error";
        });
        return done ? *done : Json();
    }
    // A job that failed once, with a cover sheet and a PDF the user picked, ready to be retried.
    std::string failed_job(SidecarProcess& sc, fs::path& pdf, Json& plan) {
        pdf = dir_.path() / "rx.pdf";
        fs::create_directories(pdf.parent_path());
        // A real PDF to pass through: the cover renderer makes one.
        Json first = sc.call("prepare_send", send_params(Json::array(), true));
        EXPECT_EQ(first["ok"], true) << first;
        fs::copy_file(first["temp_paths"][0].get<std::string>(), pdf);
        plan = sc.call("prepare_send", send_params({pdf.string()}, true));
        EXPECT_EQ(plan["ok"], true) << plan;
        std::string key = plan["outbox_key"];
        sc.call("record_send_result", {{"outbox_key", key},
                                       {"ok", false},
                                       {"recipient", "5555550142"},
                                       {"error", "fax service unreachable"},
                                       {"temp_paths", plan["temp_paths"]},
                                       {"sessions_sent", 0},
                                       {"sessions_total", 1}});
        return key;
    }
    Json job(SidecarProcess& sc, const std::string& key) {
        const Json listed = sc.call("get_outbox_jobs");
        for (const Json& j : listed["jobs"]) {
            if (j["key"] == key) return j;
        }
        return Json();
    }
};

TEST_F(SendTest, ACoverSheetGoesFirstAndItsTempFilesGoWithASuccessfulSend) {
    write_device_config();
    auto sc = start_sidecar();
    sc->call("save_cover_config", {{"sender_info",
                                    {{"company", "Acme Pharmacy"},
                                     {"address", "1 Main St"},
                                     {"phone", "555-0100"},
                                     {"email", ""}}}});
    fs::path note = write_attachment("note.txt", "Please refill.\nThank you.\n");
    Json plan = sc->call("prepare_send", send_params({note.string()}, true));
    ASSERT_EQ(plan["ok"], true) << plan;
    EXPECT_EQ(plan["dest_digits"], "5555550142");
    EXPECT_EQ(plan["caller_digits"], kOwnNumber);
    ASSERT_EQ(plan["sessions"].size(), 1u) << "one upload session";
    Json files = plan["sessions"][0]["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"], "cover.pdf");
    EXPECT_EQ(files[1]["name"], "note.pdf");
    EXPECT_EQ(files[1]["mime"], "application/pdf");
    EXPECT_EQ(plan["temp_paths"], Json::array({files[0]["path"], files[1]["path"]}));

    std::string cover = files[0]["path"];
    std::string info = run_tool({"pdfinfo", cover});
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
    std::string text = run_tool({"pdftotext", cover, "-"});
    for (const char* expected :
         {"Acme Pharmacy", "COVER SHEET", "To / Attn: Dr. Rivera", "Memo: Refill request",
          "The remainder of this page is intentionally left blank."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
    EXPECT_NE(run_tool({"pdftotext", files[1]["path"], "-"}).find("Please refill."),
              std::string::npos);

    EXPECT_EQ(job(*sc, plan["outbox_key"])["status"], "accepted");
    sc->call("record_send_result", {{"outbox_key", plan["outbox_key"]},
                                    {"ok", true},
                                    {"recipient", "5555550142"},
                                    {"error", nullptr},
                                    {"temp_paths", plan["temp_paths"]},
                                    {"sessions_sent", 1},
                                    {"sessions_total", 1}});
    EXPECT_FALSE(fs::exists(cover));
    EXPECT_FALSE(fs::exists(files[1]["path"].get<std::string>()));
    EXPECT_TRUE(fs::exists(note)) << "the user's own file stays";
    EXPECT_EQ(job(*sc, plan["outbox_key"])["status"], "delivered");
}

TEST_F(SendTest, AFailedUploadLeavesAJobThatRetrySendsAndFollowsToDelivery) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path pdf;
    Json plan;
    const std::string key = failed_job(*sc, pdf, plan);
    EXPECT_EQ(plan["temp_paths"].size(), 1u) << "a PDF is sent as it is";
    Json failed = job(*sc, key);
    EXPECT_EQ(failed["status"], "failed_delivery");
    EXPECT_EQ(failed["last_error"], "fax service unreachable");
    EXPECT_EQ(failed["attempts"], 1);
    EXPECT_TRUE(fs::exists(plan["temp_paths"][0].get<std::string>())) << "kept for the retry";

    EXPECT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    // Queued at the service is not yet through: the job stays "accepted" with its files.
    sc->call("debug.follow_sent");
    auto sends = fax_.requests_to(fax::kSend);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].part("destination")->content, "5555550142");
    EXPECT_EQ(sends[0].part("caller_id")->content, kOwnNumber);
    EXPECT_EQ(sends[0].part("filename[0]")->filename, "cover.pdf");
    EXPECT_EQ(sends[0].part("filename[1]")->filename, "rx.pdf");

    EXPECT_FALSE(fax_.requests_to(fax::kFaxList).empty()) << "looked it up";
    EXPECT_EQ(job(*sc, key)["status"], "accepted");
    EXPECT_TRUE(fs::exists(plan["temp_paths"][0].get<std::string>()));

    fax_.set_fax_status(sent_fax_id(), "delivered");
    sc->call("debug.follow_sent");
    Json done = send_event(*sc);
    EXPECT_EQ(done["event"], "send_complete") << done;
    EXPECT_EQ(done["data"]["recipient"], "5555550142");
    EXPECT_EQ(done["data"]["ok"], true);
    EXPECT_EQ(job(*sc, key)["status"], "delivered");
    EXPECT_FALSE(fs::exists(plan["temp_paths"][0].get<std::string>()));
    EXPECT_TRUE(fs::exists(pdf));
}

TEST_F(SendTest, AFaxTheServiceCouldNotDeliverNeedsAttentionAndCanBeSentAgain) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path pdf;
    Json plan;
    const std::string key = failed_job(*sc, pdf, plan);
    fax_.set_sent_fax_progress({"sending", "failed"});
    ASSERT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");  // sees "sending"
    sc->call("debug.follow_sent");  // sees "failed"
    Json outcome = send_event(*sc);
    EXPECT_EQ(outcome["event"], "send_error") << outcome;
    EXPECT_EQ(outcome["data"]["error"], "The fax service reports this fax as Failed");
    Json j = job(*sc, key);
    EXPECT_EQ(j["status"], "failed_delivery");
    EXPECT_EQ(j["attempts"], 2);
    EXPECT_TRUE(fs::exists(plan["temp_paths"][0].get<std::string>())) << "kept for the retry";

    fax_.set_sent_fax_progress({"delivered"});
    ASSERT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");
    EXPECT_EQ(fax_.requests_to(fax::kSend).size(), 2u);
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(job(*sc, key)["status"], "delivered");
}

TEST_F(SendTest, BadSendsAndCorrectionsAreRefusedWithClearErrors) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path note = write_attachment("a.txt", "x");
    struct Case {
        Json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"recipient", "555-555-014"}, {"files", {note.string()}}, {"caller_id", kOwnNumber}},
         "Invalid fax number \"555-555-014\": enter 10 digits"},
        {{{"recipient", "5555550142"},
          {"files", Json::array()},
          {"caller_id", kOwnNumber},
          {"include_cover", false}},
         "Nothing to send: attach a file or add a cover sheet"},
        {{{"recipient", "5555550142"},
          {"files", {write_attachment("x.bin", "\x01\x02garbage").string()}},
          {"caller_id", kOwnNumber}},
         "x.bin: this kind of file cannot be faxed; use PDF, TIFF, JPEG, PNG, text, HTML or Word"},
        {{{"recipient", "5555550142"},
          {"files", {write_attachment("letter.docx", "PK\x03\x04").string()}},
          {"caller_id", kOwnNumber}},
         "letter.docx: Word documents need LibreOffice, which is not installed; save it as PDF "
         "first"},
    };
    for (const auto& c : cases) {
        Json plan = sc->call("prepare_send", c.params);
        EXPECT_EQ(plan["ok"], false);
        EXPECT_EQ(plan["error"], c.error);
    }
    EXPECT_TRUE(sc->call("get_outbox_jobs")["jobs"].empty()) << "refused sends open no job";
    EXPECT_TRUE(!fs::exists(sandbox().app_dir() / "sidecar" / "tmp") ||
                fs::is_empty(sandbox().app_dir() / "sidecar" / "tmp"));

    Json plan = sc->call("prepare_send", send_params({note.string()}, false));
    std::string key = plan["outbox_key"];
    EXPECT_EQ(sc->call("dismiss_job", {{"key", key}})["ok"], false) << "still being sent";
    sc->call("record_send_result", {{"outbox_key", key}, {"ok", false}, {"error", "busy"}});
    Json refused = sc->call("correct_and_retry_job", {{"key", key}, {"new_number", "555555014"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "\"555555014\" is not a 10-digit fax number");
    EXPECT_EQ(job(*sc, key)["dest"], "5555550142");
    EXPECT_EQ(sc->call("dismiss_job", {{"key", key}})["ok"], true);
    EXPECT_TRUE(sc->call("get_outbox_jobs")["jobs"].empty());
}

TEST_F(SendTest, ASendCutShortByARestartIsMarkedUnknownAndCanBeRetried) {
    write_device_config();
    std::string key;
    {
        auto sc = start_sidecar();
        key = sc->call("prepare_send", send_params(Json::array(), true))["outbox_key"];
    }
    auto sc = start_sidecar();
    Json j = job(*sc, key);
    EXPECT_EQ(j["status"], "delivery_unknown");
    EXPECT_EQ(j["last_error"], "Quorvel stopped before this send finished");
    EXPECT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");
    ASSERT_EQ(fax_.requests_to(fax::kSend).size(), 1u);
    EXPECT_EQ(job(*sc, key)["status"], "accepted");

    // Stopped while the service still has it queued: the next start goes on following it.
    sc.reset();
    fax_.set_fax_status(sent_fax_id(), "delivered");
    sc = start_sidecar();
    sc->call("debug.follow_sent");
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(job(*sc, key)["status"], "delivered");
    EXPECT_EQ(fax_.requests_to(fax::kSend).size(), 1u) << "not sent twice";
}

TEST_F(SendTest, OldTemporaryFilesGoAtStartUnlessAJobStillNeedsThem) {
    write_device_config();
    fs::path pdf;
    Json plan;
    std::string key;
    {
        auto sc = start_sidecar();
        key = failed_job(*sc, pdf, plan);  // keeps its cover page for a retry
    }
    const fs::path tmp = sandbox().app_dir() / "sidecar" / "tmp";
    const fs::path kept_for_retry = plan["temp_paths"][0].get<std::string>();
    const fs::path old_scan = tmp / "scan-abc123.pdf";
    const fs::path fresh_scan = tmp / "scan-def456.pdf";
    std::ofstream(old_scan) << "%PDF-1.4 scanned yesterday";
    std::ofstream(fresh_scan) << "%PDF-1.4 scanned just now";
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(old_scan, two_days_ago);
    fs::last_write_time(kept_for_retry, two_days_ago);

    auto sc = start_sidecar();
    EXPECT_FALSE(fs::exists(old_scan));
    EXPECT_TRUE(fs::exists(fresh_scan));
    EXPECT_TRUE(fs::exists(kept_for_retry)) << "the failed job still needs it";
    EXPECT_EQ(job(*sc, key)["status"], "failed_delivery");
}

TEST_F(SendTest, BatchCleanupDeletesOnlyFilesTheSidecarMade) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path note = write_attachment("b.html", "<p>Hello &amp; welcome</p><script>x()</script>");
    fs::path keep = write_attachment("keep.txt", "mine");
    Json batch = sc->call("batch_prepare_attachments", {{"files", {note.string()}}});
    ASSERT_EQ(batch["ok"], true) << batch;
    std::string made = batch["temp_paths"][0];
    EXPECT_EQ(batch["normalized_files"], Json::array({made}));
    std::string text = run_tool({"pdftotext", made, "-"});
    EXPECT_NE(text.find("Hello & welcome"), std::string::npos) << text;
    EXPECT_EQ(text.find("x()"), std::string::npos) << text;
    Json cleaned = sc->call("batch_cleanup_temp", {{"temp_paths", {made, keep.string()}}});
    EXPECT_EQ(cleaned["removed"], 1);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(keep));
}

}  // namespace
}  // namespace quorvel::testing
