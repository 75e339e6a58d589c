// Preparing sends and the outbox, against the fax-service stand-in: cover pages, attachment
// conversion, what a failed send leaves behind and how it is sent again.
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "receiver_fixture.h"
#include "test_pictures.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
namespace fax = standins::fax;

class SendTest : public FaxServiceFixture {
  protected:
    fs::path write_attachment(const std::string& name, const std::string& content) {
        fs::path p = dir_.path() / "docs" / name;
        fs::create_directories(p.parent_path());
        // Binary mode keeps the bytes as given, which matters for the attachments that are not
        // text.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // The recipient is written with punctuation on purpose; the plan must reduce "(555) 555-0142"
    // to 5555550142.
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
    // Waits for the next final outcome of either kind, so a test that expects success fails at
    // once on an error event instead of waiting for the timeout. Gives a null Json when neither
    // comes.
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
        // The copy lies outside the sidecar's temporary folder, so it counts as the user's own
        // file, which a delivery must not delete.
        fs::copy_file(first["temp_paths"][0].get<std::string>(), pdf);
        // The plan used from here on is this second one. The first served only to make a PDF.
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
    // What the core does after its upload was accepted: the fax now waits at the service under
    // the id it answered, and record_send_result hands that id on.
    std::string record_accepted(SidecarProcess& sc, const Json& plan) {
        standins::StoredFax sent;
        sent.mailbox = kFaxUser;
        sent.direction = "outbound";
        sent.caller_id = kOwnNumber;
        sent.destination = "5555550142";
        sent.status = "queued";
        const std::string id = fax_.add_fax(sent);
        sc.call("record_send_result", {{"outbox_key", plan["outbox_key"]},
                                       {"ok", true},
                                       {"recipient", "5555550142"},
                                       {"error", nullptr},
                                       {"temp_paths", plan["temp_paths"]},
                                       {"sessions_sent", 1},
                                       {"sessions_total", 1},
                                       {"fax_id", id}});
        return id;
    }
    // Reads the outbox afresh on each call, so the result shows the state at that moment. A null
    // Json means that no job has this key, as after a dismissal or for a plan that left no job.
    Json job(SidecarProcess& sc, const std::string& key) {
        const Json listed = sc.call("get_outbox_jobs");
        for (const Json& j : listed["jobs"]) {
            if (j["key"] == key) return j;
        }
        return Json();
    }
};

TEST_F(SendTest, ACoverSheetGoesFirstAndTheJobIsLabelledByTheUsersDocument) {
    // The device configuration is written before the sidecar starts, so that it is there to be
    // read at startup.
    write_device_config();
    auto sc = start_sidecar();
    sc->call("save_cover_config", {{"sender_info",
                                    {{"company", "Acme Pharmacy"},
                                     {"address", "1 Main St"},
                                     {"phone", "555-0100"},
                                     {"email", ""}}}});
    // Text that starts like a TIFF's byte order ("MM") is still text.
    fs::path note =
        write_attachment("note.txt", "MMR record attached.\nPlease refill.\nThank you.\n");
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
    // The text file was converted, so both paths are temporary files of the sidecar. A PDF passed
    // through as it is would not be listed here.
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

    // The job exists as soon as the plan is made, already "accepted", although no upload has been
    // reported yet.
    EXPECT_EQ(job(*sc, plan["outbox_key"])["status"], "accepted");
    EXPECT_EQ(job(*sc, plan["outbox_key"])["document_name"], "note.pdf") << "not the cover's";
    // The job points at the converted document, the second file of the session, and not at the
    // cover that is sent before it.
    EXPECT_EQ(job(*sc, plan["outbox_key"])["file"], files[1]["path"]);
}

TEST_F(SendTest, AnExpertHeadingWhoseLevelIsNoNumberIsDrawnAtTheDefaultLevel) {
    write_device_config();
    auto sc = start_sidecar();
    // `level` is taken as any JSON value, so the same helper builds headings with a quoted number,
    // a null and an object.
    auto heading = [](const Json& level, const std::string& text) {
        return Json{{"type", "heading"},
                    {"attrs", {{"level", level}, {"textAlign", "center"}}},
                    {"content", {{{"type", "text"}, {"text", text}}}}};
    };
    // Besides the odd levels, the content holds a bare string where a block belongs and a
    // paragraph whose `attrs` is a string. Neither may stop the rest from being drawn. `{{attn}}`
    // is filled from `cover_attn`, giving "To Dr. Rivera".
    const Json doc = {{"type", "doc"},
                      {"content",
                       {heading("2", "Quoted level"),
                        heading(nullptr, "No level"),
                        heading(Json::object(), "Object level"),
                        "not a block",
                        {{"type", "paragraph"},
                         {"attrs", "odd"},
                         {"content", {{{"type", "text"}, {"text", "To {{attn}}"}}}}}}}};
    sc->call("save_cover_config", {{"editor_mode", "expert"}, {"expert_json", doc}});
    // No files are attached, so the cover is the only page and the only temporary path.
    Json plan = sc->call("prepare_send", send_params(Json::array(), true));
    ASSERT_EQ(plan["ok"], true) << plan;
    const std::string text = run_tool({"pdftotext", plan["temp_paths"][0].get<std::string>(), "-"});
    for (const char* expected : {"Quoted level", "No level", "Object level", "To Dr. Rivera"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
}

TEST_F(SendTest, APageSendIsFollowedToTheServicesOwnOutcomeAndKeepsItsFilesUntilDelivered) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path note = write_attachment("note.txt", "Please refill.\n");
    Json plan = sc->call("prepare_send", send_params({note.string()}, true));
    ASSERT_EQ(plan["ok"], true) << plan;
    const std::string key = plan["outbox_key"];
    // From here the job has a fax id at the service, and that id is what `debug.follow_sent` uses
    // to find the outcome.
    const std::string id = record_accepted(*sc, plan);

    // Taken by the service is not yet delivered: the job waits with its files.
    sc->call("debug.follow_sent");
    EXPECT_EQ(job(*sc, key)["status"], "accepted");
    for (const Json& p : plan["temp_paths"]) EXPECT_TRUE(fs::exists(p.get<std::string>()));

    // The service fails it: the outbox says so and the fax can be sent again from its files.
    fax_.set_fax_status(id, "failed");
    sc->call("debug.follow_sent");
    Json failed = send_event(*sc);
    EXPECT_EQ(failed["event"], "send_error") << failed;
    EXPECT_EQ(failed["data"]["recipient"], "5555550142");
    EXPECT_EQ(job(*sc, key)["status"], "failed_delivery");
    // A failed delivery must keep the prepared files, because the retry below uploads them again.
    for (const Json& p : plan["temp_paths"]) EXPECT_TRUE(fs::exists(p.get<std::string>()));

    // Sets the status that faxes uploaded from now on will show, so the retried one is delivered
    // at the first look.
    fax_.set_sent_fax_progress({"delivered"});
    ASSERT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");
    auto sends = fax_.requests_to(fax::kSend);
    ASSERT_EQ(sends.size(), 1u);
    // The cover takes `filename[0]`, which puts the converted note at index 1.
    EXPECT_EQ(sends[0].part("filename[1]")->filename, "note.pdf");
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(job(*sc, key)["status"], "delivered");
    // The temporary files go only once delivery is confirmed; the checks above saw them kept while
    // the fax was queued and after it failed.
    for (const Json& p : plan["temp_paths"]) EXPECT_FALSE(fs::exists(p.get<std::string>()));
    EXPECT_TRUE(fs::exists(note)) << "the user's own file stays";
}

TEST_F(SendTest, AnAcceptedUploadWithoutAFaxIdIsUnknownAndKeepsItsFiles) {
    write_device_config();
    auto sc = start_sidecar();
    Json plan = sc->call("prepare_send", send_params(Json::array(), true));
    ASSERT_EQ(plan["ok"], true) << plan;
    sc->call("record_send_result", {{"outbox_key", plan["outbox_key"]},
                                    {"ok", true},
                                    {"recipient", "5555550142"},
                                    {"error", nullptr},
                                    {"temp_paths", plan["temp_paths"]},
                                    {"fax_id", ""}});
    // The upload was reported as successful but with an empty `fax_id`, so there is nothing to
    // follow. The job becomes unknown rather than delivered or failed, and its cover stays.
    Json j = job(*sc, plan["outbox_key"]);
    EXPECT_EQ(j["status"], "delivery_unknown");
    EXPECT_NE(j["last_error"].get<std::string>().find("gave no id"), std::string::npos) << j;
    EXPECT_TRUE(fs::exists(plan["temp_paths"][0].get<std::string>())) << "kept for a retry";
}

TEST_F(SendTest, AFailedUploadLeavesAJobThatRetrySendsAndFollowsToDelivery) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path pdf;
    Json plan;
    const std::string key = failed_job(*sc, pdf, plan);
    EXPECT_EQ(plan["temp_paths"].size(), 2u) << "a PDF goes as the copy of what was checked";
    Json failed = job(*sc, key);
    EXPECT_EQ(failed["status"], "failed_delivery");
    EXPECT_EQ(failed["last_error"],
              "The fax service could not be reached, so the fax was not sent. Check the internet "
              "connection, then retry.");
    EXPECT_EQ(failed["attempts"], 1);
    EXPECT_TRUE(fs::exists(plan["temp_paths"][0].get<std::string>())) << "kept for the retry";

    // A retry the service turns away reads in plain words too, and the job can go again.
    fax_.script(fax::kSend, standins::Scripted::json(503, {{"error", "maintenance"}}));
    EXPECT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    const std::string busy =
        "The fax service had a problem and did not take the fax (HTTP 503). Retry later.";
    Json turned_away = send_event(*sc);
    EXPECT_EQ(turned_away["event"], "send_error") << turned_away;
    EXPECT_EQ(turned_away["data"]["error"], busy);
    EXPECT_EQ(job(*sc, key)["last_error"], busy);
    fax_.clear_requests();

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
    // The uploaded fax steps through these statuses, one for each look: the first
    // `debug.follow_sent` finds it still sending, the second finds the failure.
    fax_.set_sent_fax_progress({"sending", "failed"});
    ASSERT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");  // sees "sending"
    sc->call("debug.follow_sent");  // sees "failed"
    Json outcome = send_event(*sc);
    EXPECT_EQ(outcome["event"], "send_error") << outcome;
    EXPECT_EQ(outcome["data"]["error"], "The fax service reports this fax as Failed");
    Json j = job(*sc, key);
    EXPECT_EQ(j["status"], "failed_delivery");
    // The failure recorded by the helper and the retry that the service could not deliver make two
    // attempts.
    EXPECT_EQ(j["attempts"], 2);
    EXPECT_TRUE(fs::exists(plan["temp_paths"][0].get<std::string>())) << "kept for the retry";

    fax_.set_sent_fax_progress({"delivered"});
    ASSERT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");
    EXPECT_EQ(fax_.requests_to(fax::kSend).size(), 2u);
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(job(*sc, key)["status"], "delivered");
}

TEST_F(SendTest, ASendThatCannotBePreparedLeavesAJobNamingTheRecipientAndTheReason) {
    write_device_config();
    auto sc = start_sidecar();
    fs::path note = write_attachment("a.txt", "x");
    struct Case {
        Json params;
        std::string error;
        std::string status;  // of the job it leaves; empty: none
    };
    const std::vector<Case> cases = {
        {{{"recipient", "555-555-014"}, {"files", {note.string()}}, {"caller_id", kOwnNumber}},
         "Invalid fax number \"555-555-014\": enter 10 digits",
         "invalid_number"},
        {{{"recipient", "5555550142"},
          {"files", Json::array()},
          {"caller_id", kOwnNumber},
          {"include_cover", false}},
         "Nothing to send: attach a file or add a cover sheet",
         ""},
        {{{"recipient", "5555550142"},
          {"files", {write_attachment("x.bin", "\x01\x02garbage").string()}},
          {"caller_id", kOwnNumber},
          {"include_cover", true}},  // its cover page is drawn first and must go again
         "x.bin: this kind of file cannot be faxed; use PDF, TIFF, JPEG, PNG, text, HTML or Word",
         "failed_delivery"},
        {{{"recipient", "5555550142"},
          {"files", {write_attachment("letter.docx", "PK\x03\x04").string()}},
          {"caller_id", kOwnNumber}},
         "letter.docx: Word documents need LibreOffice, which is not installed; save it as PDF "
         "first",
         "failed_delivery"},
    };
    std::string invalid_key;
    for (const auto& c : cases) {
        Json plan = sc->call("prepare_send", c.params);
        EXPECT_EQ(plan["ok"], false);
        EXPECT_EQ(plan["error"], c.error);
        // The core reports every plan back, failed ones too; that changes nothing here.
        sc->call("record_send_result",
                 {{"outbox_key", plan.value("outbox_key", "")}, {"ok", false}, {"error", c.error}});
        Json j = job(*sc, plan.value("outbox_key", ""));
        EXPECT_EQ(j.is_null() ? "" : j["status"].get<std::string>(), c.status) << c.error;
        if (c.status.empty()) continue;
        EXPECT_EQ(j["dest"], c.params["recipient"]);
        EXPECT_EQ(j["last_error"], c.error);
        // The listing tells the page whether there is anything to send again.
        EXPECT_EQ(j["file_count"], c.status == "invalid_number" ? 1 : 0) << c.error;
        if (c.status == "invalid_number") invalid_key = j["key"];
    }
    EXPECT_EQ(sc->call("get_outbox_jobs")["jobs"].size(), 3u);
    // The log names each recipient and why its fax could not go.
    const std::string log = read_file(sandbox().log_file());
    for (const auto& c : cases) {
        if (c.status.empty()) continue;
        EXPECT_NE(log.find(fmt::format("to {} not prepared: {}",
                                       c.params["recipient"].get<std::string>(), c.error)),
                  std::string::npos)
            << c.error << "\n"
            << log;
    }
    // Only the correctable job keeps a prepared file; the others left nothing behind.
    const fs::path tmp = sandbox().app_dir() / "sidecar" / "tmp";
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);

    const Json listed = sc->call("get_outbox_jobs");
    for (const Json& j : listed["jobs"]) {
        if (j["status"] != "failed_delivery") continue;
        Json again = sc->call("retry_job", {{"key", j["key"]}});
        EXPECT_EQ(again["ok"], false) << "nothing was prepared to send again";
        EXPECT_NE(again["error"].get<std::string>().find("send panel"), std::string::npos);
    }

    Json refused =
        sc->call("correct_and_retry_job", {{"key", invalid_key}, {"new_number", "555555014"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "\"555555014\" is not a 10-digit fax number");
    EXPECT_EQ(job(*sc, invalid_key)["dest"], "555-555-014");
    fax_.set_sent_fax_progress({"delivered"});
    EXPECT_EQ(sc->call("correct_and_retry_job",
                       {{"key", invalid_key}, {"new_number", "5555550143"}})["ok"],
              true);
    sc->call("debug.follow_sent");
    auto sends = fax_.requests_to(fax::kSend);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].part("destination")->content, "5555550143");
    EXPECT_EQ(sends[0].part("filename[0]")->filename, "a.pdf");
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(job(*sc, invalid_key)["status"], "delivered");
}

TEST_F(SendTest, AnAttachmentIsTakenOnlyWithinWhatAFaxCanCarry) {
    write_device_config();
    auto sc = start_sidecar();
    const fs::path docs = dir_.path() / "docs";
    const fs::path big_tif = write_attachment("big.tif", white_tiff(20000, 20000));
    const fs::path big_png = write_attachment("big.png", png_claiming(20000, 20000));
    const fs::path pages = write_attachment("pages.tif", white_tiff(1728, 2200, 3));
    write_sparse_pdf(docs / "huge.pdf", 32 * 1024 * 1024 + 1);
    const fs::path fifo = docs / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Named as the user's text, it is the outbox store itself.
    const fs::path outbox = sandbox().app_dir() / "sidecar" / "outbox.sqlite3";
    fs::create_hard_link(outbox, docs / "notes.txt");

    const std::string too_many =
        ": the picture is 20000 x 20000 pixels, more than a fax page can carry (at most 40 "
        "million pixels, and 32767 on a side)";
    struct Case {
        fs::path file;
        std::string error;
    };
    const Case cases[] = {
        {big_tif, "big.tif" + too_many},
        {big_png, "big.png" + too_many},
        {docs / "huge.pdf", "huge.pdf: the file is larger than 32 MiB, more than a fax can carry"},
        {fifo, fifo.string() + ": no such file"},
        {docs / "notes.txt", (docs / "notes.txt").string() + " is one of Quorvel's own files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Json plan = sc->call("prepare_send", send_params({c.file.string()}, false));
        EXPECT_EQ(plan["ok"], false);
        EXPECT_EQ(plan["error"], c.error);
        EXPECT_EQ(job(*sc, plan["outbox_key"])["last_error"], c.error) << "the outbox says why";
        Json batch = sc->call("batch_prepare_attachments", {{"files", {c.file.string()}}});
        EXPECT_EQ(batch, (Json{{"ok", false}, {"error", c.error}}));
    }

    // A FIFO holds no worker, however many sends name one at once.
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(sc->send("prepare_send", send_params({fifo.string()}, false)));
    }
    for (auto id : ids) EXPECT_TRUE(sc->answer(id, std::chrono::seconds(5))) << "still waits";

    // Within the bounds every page of a TIFF is sent.
    Json plan = sc->call("prepare_send", send_params({pages.string()}, false));
    ASSERT_EQ(plan["ok"], true) << plan;
    const std::string made = plan["sessions"][0]["files"][0]["path"];
    EXPECT_NE(run_tool({"pdfinfo", made}).find("Pages:           3"), std::string::npos);
}

TEST_F(SendTest, AJobBeingSentCannotBeDismissed) {
    write_device_config();
    auto sc = start_sidecar();
    Json plan =
        sc->call("prepare_send", send_params({write_attachment("a.txt", "x").string()}, false));
    std::string key = plan["outbox_key"];
    // The plan has been made but its outcome not yet reported, so the upload may still be using
    // the job. Once a failure is recorded the same call succeeds.
    EXPECT_EQ(sc->call("dismiss_job", {{"key", key}})["ok"], false) << "still being sent";
    sc->call("record_send_result", {{"outbox_key", key}, {"ok", false}, {"error", "busy"}});
    EXPECT_EQ(sc->call("dismiss_job", {{"key", key}})["ok"], true);
    EXPECT_TRUE(sc->call("get_outbox_jobs")["jobs"].empty());
}

TEST_F(SendTest, AGroupMemberWithABadNumberLeavesOneCorrectableJobThatCleanupDoesNotBreak) {
    write_device_config();
    auto sc = start_sidecar();
    // The length of 70 is given because the picture contains zero bytes. Built from the literal
    // alone, the string would end at the first of them, after eight bytes.
    const fs::path png = write_attachment(
        "page.png",
        std::string(
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00"
            "\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41"
            "\x54\x78\xda\x63\x64\xf8\xcf\x50\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00"
            "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
            70));
    Json batch = sc->call("batch_prepare_attachments", {{"files", {png.string()}}});
    ASSERT_EQ(batch["ok"], true) << batch;
    // This one converted file is shared by both members' jobs, and the test follows how long it
    // lives.
    const std::string converted = batch["normalized_files"][0];

    // The panel sends each member in turn, then cleans up the batch's files.
    Json good = sc->call("prepare_send", {{"recipient", "5555550142"},
                                          {"files", batch["normalized_files"]},
                                          {"caller_id", kOwnNumber}});
    ASSERT_EQ(good["ok"], true) << good;
    EXPECT_EQ(good["sessions"][0]["files"][0]["name"], "page.pdf") << "the user's name, not tmp's";
    const std::string good_id = record_accepted(*sc, good);
    Json bad = sc->call("prepare_send", {{"recipient", "555-555-014"},
                                         {"files", batch["normalized_files"]},
                                         {"caller_id", kOwnNumber}});
    ASSERT_EQ(bad["ok"], false);
    // Reports the failed plan as the panel would. `prepare_send` has already made the job, so this
    // must not make a second one; the size check below relies on that.
    sc->call("record_send_result", {{"outbox_key", bad["outbox_key"]},
                                    {"ok", false},
                                    {"error", bad["error"]},
                                    {"temp_paths", bad.value("temp_paths", Json::array())}});
    Json cleaned = sc->call("batch_cleanup_temp", {{"temp_paths", batch["temp_paths"]}});
    // Cleanup is asked to delete the converted file but removes nothing, because one job is still
    // being followed and the other waits for a corrected number.
    EXPECT_EQ(cleaned["removed"], 0);
    EXPECT_TRUE(fs::exists(converted)) << "both members' jobs still send from it";

    std::vector<Json> correctable;
    const Json listed = sc->call("get_outbox_jobs");
    for (const Json& j : listed["jobs"]) {
        if (j["status"] == "invalid_number") correctable.push_back(j);
    }
    ASSERT_EQ(correctable.size(), 1u) << listed;
    EXPECT_EQ(correctable[0]["dest"], "555-555-014");
    EXPECT_EQ(correctable[0]["document_name"], "page.pdf");

    fax_.set_sent_fax_progress({"delivered"});
    ASSERT_EQ(sc->call("correct_and_retry_job",
                       {{"key", correctable[0]["key"]}, {"new_number", "5555550143"}})["ok"],
              true);
    sc->call("debug.follow_sent");
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(fax_.requests_to(fax::kSend).at(0).part("filename[0]")->filename, "page.pdf");
    EXPECT_TRUE(fs::exists(converted)) << "the first member's fax is still being followed";

    // Only now does the first member's fax finish. Its job was the last to need the shared file,
    // which is then deleted, while the user's page.png stays.
    fax_.set_fax_status(good_id, "delivered");
    sc->call("debug.follow_sent");
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_FALSE(fs::exists(converted)) << "gone with the last job that needed it";
    EXPECT_TRUE(fs::exists(png));
}

TEST_F(SendTest, ASendCutShortByARestartIsMarkedUnknownAndCanBeRetried) {
    write_device_config();
    std::string key;
    {
        auto sc = start_sidecar();
        // The inner block ends the sidecar right after the plan is made, with no result reported,
        // as if the program had stopped in the middle of an upload.
        key = sc->call("prepare_send", send_params(Json::array(), true))["outbox_key"];
    }
    auto sc = start_sidecar();
    Json j = job(*sc, key);
    // After the restart there is no telling whether the upload went through, so the job is neither
    // failed nor accepted. Sending it again is left to the user's retry.
    EXPECT_EQ(j["status"], "delivery_unknown");
    EXPECT_EQ(j["last_error"], "Quorvel stopped before this send finished");
    EXPECT_EQ(sc->call("retry_job", {{"key", key}})["ok"], true);
    sc->call("debug.follow_sent");
    ASSERT_EQ(fax_.requests_to(fax::kSend).size(), 1u);
    EXPECT_EQ(job(*sc, key)["status"], "accepted");

    // Stopped while the service still has it queued: the next start goes on following it.
    sc.reset();
    // The delivery happens while no sidecar is running, so the new one has to learn of it by
    // asking the service.
    fax_.set_fax_status(sent_fax_id(), "delivered");
    sc = start_sidecar();
    sc->call("debug.follow_sent");
    EXPECT_EQ(send_event(*sc)["event"], "send_complete");
    EXPECT_EQ(job(*sc, key)["status"], "delivered");
    // This second restart found a job that the service had already taken. It is followed to its
    // end and not uploaded again.
    EXPECT_EQ(fax_.requests_to(fax::kSend).size(), 1u) << "not sent twice";
}

TEST_F(SendTest, TheOutboxOpensExactlyTheDocumentsItsJobsRecord) {
    write_device_config();
    auto sc = start_sidecar();
    // A file of a permitted kind that no job mentions.
    const fs::path sibling = write_attachment("other.pdf", "%PDF-1.4");
    fs::path pdf;
    Json plan;
    const std::string key =
        failed_job(*sc, pdf, plan);  // the user's own rx.pdf, outside our folders
    // Has the same content as the recorded rx.pdf and lies beside it, so only the exact path can
    // tell them apart.
    fs::copy_file(pdf, dir_.path() / "copy.pdf");
    // A file that could not be prepared is named by its job but is no document we checked.
    const fs::path script = write_attachment("run.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
    Json refused = sc->call("prepare_send", send_params({script.string()}, false));
    // The failed job does name the script, which makes its refusal below the interesting case:
    // being named by a job is not enough when the file was never prepared.
    ASSERT_EQ(job(*sc, refused["outbox_key"])["file"], script.string());

    EXPECT_EQ(sc->call("open_file", {{"path", pdf.string()}})["opened"], true);
    EXPECT_EQ(sc->call("open_containing_folder", {{"path", pdf.string()}})["opened"], true);
    // An unrelated PDF, a copy of the recorded one, the folder itself and the unprepared script
    // are each refused, although the folder could be opened through the recorded file just above.
    for (const fs::path& refused : {sibling, dir_.path() / "copy.pdf", dir_.path(), script}) {
        EXPECT_NE(
            sc->call_error("open_file", {{"path", refused.string()}}).find("outside the folders"),
            std::string::npos)
            << refused;
    }
    const std::string log = read_file(sandbox().log_file());
    // The newline after the path makes the match cover the whole address, so a longer path with
    // the same beginning would not pass.
    EXPECT_NE(log.find("open (test hook): file://" + pdf.string() + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("open (test hook): file://" + pdf.parent_path().string() + "\n"),
              std::string::npos)
        << log;

    // The right to open a file lasts as long as its job. After the dismissal the same path that
    // opened before is refused.
    ASSERT_EQ(sc->call("dismiss_job", {{"key", key}})["ok"], true);
    EXPECT_NE(sc->call_error("open_file", {{"path", pdf.string()}}).find("outside the folders"),
              std::string::npos)
        << "no job records it any more";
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
    // The cover page is the only temporary file of this plan, because rx.pdf was passed through.
    const fs::path kept_for_retry = plan["temp_paths"][0].get<std::string>();
    const fs::path old_scan = tmp / "scan-abc123.pdf";
    const fs::path fresh_scan = tmp / "scan-def456.pdf";
    std::ofstream(old_scan) << "%PDF-1.4 scanned yesterday";
    std::ofstream(fresh_scan) << "%PDF-1.4 scanned just now";
    // The files are given an older modification time instead of the test waiting for them to age.
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(old_scan, two_days_ago);
    // The cover is made exactly as old as the abandoned scan, so the job that needs it is the only
    // reason it can survive. The fresh scan shows the opposite: no job, but too young to go.
    fs::last_write_time(kept_for_retry, two_days_ago);

    // The old files are cleared while the sidecar starts, so no further call is needed before the
    // checks.
    auto sc = start_sidecar();
    EXPECT_FALSE(fs::exists(old_scan));
    EXPECT_TRUE(fs::exists(fresh_scan));
    EXPECT_TRUE(fs::exists(kept_for_retry)) << "the failed job still needs it";
    EXPECT_EQ(job(*sc, key)["status"], "failed_delivery");
}

TEST_F(SendTest, BatchCleanupDeletesOnlyFilesTheSidecarMade) {
    write_device_config();
    auto sc = start_sidecar();
    // The entity and the script show that the page is really interpreted: `&amp;` must come out as
    // "&", and the script's text must not be printed.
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
    // Two paths are passed and one is removed. The converted file has no job that needs it, and
    // keep.txt, which the sidecar did not make, is passed over without failing the call.
    EXPECT_EQ(cleaned["removed"], 1);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(keep));
}

TEST_F(SendTest, AWordDocumentLibreOfficeCannotConvertLeavesNothingInTheTemporaryFolder) {
    // A LibreOffice that fails half-way, leaving a file in the folder it was given.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "soffice") << "#!/bin/sh\n"
                                      "while [ $# -gt 0 ]; do\n"
                                      "  [ \"$1\" = --outdir ] && echo half > \"$2/half.pdf\"\n"
                                      "  shift\n"
                                      "done\n"
                                      "exit 1\n";
    fs::permissions(bin / "soffice", fs::perms::owner_all);
    write_device_config();
    auto sc = start_sidecar({{"PATH", bin.string() + ":/usr/bin:/bin"}});
    const fs::path letter = write_attachment("letter.docx", "PK\x03\x04");
    Json plan = sc->call("prepare_send", send_params({letter.string()}, false));
    EXPECT_EQ(plan["ok"], false);
    EXPECT_EQ(plan["error"], "LibreOffice could not convert letter.docx");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(sandbox().app_dir() / "sidecar" / "tmp")) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::testing
