// Cover-sheet settings, the log, the configuration the sidecar reads, and the system methods.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/version.h"
#include "config/config_file.h"
#include "cover/cover_config.h"
#include "settings/scanner_preference.h"
#include "sidecar_process.h"
#include "support/sandbox.h"
#include "system/autostart.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Every test gets its own temporary directory. sandbox() builds a fresh value over that same path,
// so two processes started in one test see the same files, which is how a restart is imitated.
class SettingsTest : public ::testing::Test {
  protected:
    SidecarSandbox sandbox() const { return SidecarSandbox{dir_.path()}; }
    TempDir dir_;
};

// The sidecar's own settings files are read only up to the size no real one reaches: a bigger
// file counts as unreadable (the defaults apply) instead of costing the sidecar its memory.
TEST_F(SettingsTest, OversizedSettingsFilesAreUnreadable) {
    auto padded = [](const std::string& json, std::size_t size) {
        return json.substr(0, json.size() - 1) + std::string(size - json.size(), ' ') + "}";
    };
    for (std::size_t size : {kMaxConfigFileBytes, kMaxConfigFileBytes + 1}) {
        SCOPED_TRACE(size);
        const bool readable = size <= kMaxConfigFileBytes;
        const fs::path cover_file = dir_.path() / "cover_config.json";
        write_file(cover_file, padded(R"({"editor_mode": "expert"})", size));
        EXPECT_EQ(fax_sidecar::CoverConfigStore(cover_file).get()["editor_mode"],
                  readable ? "expert" : "simple");
        const fs::path scanner_file = dir_.path() / "scanner.json";
        write_file(scanner_file, padded(R"({"scanner_name": "hp:/usb/1"})", size));
        EXPECT_EQ(fax_sidecar::ScannerPreferenceStore(scanner_file).load().has_value(), readable);
    }
}

// Recipients, document names and the log are nobody else's business: the sidecar's folders are
// owner-only and its files too, also those an earlier version made with the umask.
TEST_F(SettingsTest, DataFoldersAndFilesAreOwnerOnly) {
    const fs::path app = sandbox().app_dir();
    const fs::path data = app / "sidecar";
    fs::create_directories(data);
    fs::create_directories(app / "logs");
    write_file(data / "cover_config.json", "{}");
    for (const fs::path& p : {app, data, app / "logs"}) ::chmod(p.c_str(), 0755);
    ::chmod((data / "cover_config.json").c_str(), 0644);
    {
        SidecarProcess sc(sandbox());
        sc.call("get_version");
        sc.call("save_cover_config", {{"editor_mode", "simple"}});
    }
    auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
    };
    for (const fs::path& folder : {app, data, app / "logs"}) {
        EXPECT_EQ(mode(folder), 0700u) << folder;
    }
    std::vector<fs::path> files = {app / "logs" / "fax-sidecar.log", data / "cover_config.json"};
    for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().string().find(".sqlite3") != std::string::npos) files.push_back(e.path());
    }
    EXPECT_GE(files.size(), 5u) << "the address book, outbox and ledger";
    for (const auto& f : files) EXPECT_EQ(mode(f), 0600u) << f;
}

TEST_F(SettingsTest, CoverConfigSavesMergeAndKeepTheEditorDocument) {
    // A nested document, compared whole after the restart, so losing or reshaping an inner member
    // such as attrs would show.
    Json expert = {{"type", "doc"},
                   {"content", {{{"type", "paragraph"}, {"attrs", {{"textAlign", "center"}}}}}}};
    {
        SidecarProcess sc(sandbox());
        Json defaults = sc.call("get_cover_config");
        EXPECT_EQ(
            defaults,
            (Json{{"sender_info", {{"company", ""}, {"address", ""}, {"phone", ""}, {"email", ""}}},
                  {"footer", {{"mode", "default"}, {"custom_text", ""}, {"hide_branding", false}}},
                  {"editor_mode", "simple"},
                  {"expert_json", nullptr}}));
        sc.call(
            "save_cover_config",
            {{"footer", {{"mode", "custom"}, {"custom_text", "Thanks"}, {"hide_branding", true}}},
             {"editor_mode", "expert"},
             {"expert_json", expert}});
        // What the setup wizard sends.
        sc.call("save_cover_config", {{"sender_info",
                                       {{"company", "Acme"},
                                        {"address", "1 Main St"},
                                        {"phone", ""},
                                        {"email", "a@acme.test"}}}});
        // A save with one wrongly typed member is refused by the member's full path. The footer
        // check after the restart still expects hide_branding true, so the refused save must leave
        // the stored value alone.
        EXPECT_EQ(sc.call_error("save_cover_config", {{"footer", {{"hide_branding", "yes"}}}}),
                  "footer.hide_branding must be a boolean");
    }
    // The first process ended with the block above, so these values can only come from what it
    // saved on disk.
    SidecarProcess sc(sandbox());
    Json cfg = sc.call("get_cover_config");
    EXPECT_EQ(cfg["sender_info"]["company"], "Acme");
    EXPECT_EQ(cfg["sender_info"]["email"], "a@acme.test");
    // The wizard's save named only sender_info, so the footer of the earlier save has to come
    // through untouched.
    EXPECT_EQ(cfg["footer"],
              (Json{{"mode", "custom"}, {"custom_text", "Thanks"}, {"hide_branding", true}}));
    EXPECT_EQ(cfg["editor_mode"], "expert");
    EXPECT_EQ(cfg["expert_json"], expert);
    sc.call("save_cover_config", {{"sender_info", {{"phone", "555"}}}});
    cfg = sc.call("get_cover_config");
    EXPECT_EQ(cfg["sender_info"]["company"], "Acme") << "members not given stay";
    EXPECT_EQ(cfg["sender_info"]["phone"], "555");
    // An explicit null is a value that clears the document, while a save that leaves expert_json
    // out keeps it, as the wizard's save did.
    sc.call("save_cover_config", {{"expert_json", nullptr}});
    EXPECT_TRUE(sc.call("get_cover_config")["expert_json"].is_null());
}

// send() returns without waiting, so the 4 x 3 = 12 requests of a round can be pending together.
// Handling them out of order could leave an older name as the final one, and 20 rounds give such a
// race more chances to appear.
TEST_F(SettingsTest, SavesSentWithoutWaitingAreAppliedInTheOrderTheyArrived) {
    SidecarProcess sc(sandbox());
    std::vector<std::uint64_t> ids;
    for (int round = 0; round < 20; ++round) {
        ids.clear();
        for (int i = 0; i < 4; ++i) {
            const std::string company = fmt::format("round {} save {}", round, i);
            ids.push_back(sc.send("save_cover_config", {{"sender_info", {{"company", company}}}}));
            ids.push_back(sc.send("add_contact", {{"name", company}, {"fax", "5555550100"}}));
            // The id goes in as the number 1 but get_contacts lists it as the string "1", hence
            // the string comparison in the search below.
            ids.push_back(sc.send("update_contact", {{"id", 1}, {"name", company}}));
        }
        // This shows only that each request got a reply, error or not. The checks below decide
        // whether the last save won: in round 0 both names must be "round 0 save 3".
        for (auto id : ids) ASSERT_TRUE(sc.answer(id));
        const std::string last = fmt::format("round {} save 3", round);
        ASSERT_EQ(sc.call("get_cover_config")["sender_info"]["company"], last);
        Json contacts = sc.call("get_contacts")["contacts"];
        auto first = std::find_if(contacts.begin(), contacts.end(),
                                  [](const Json& c) { return c["id"] == "1"; });
        ASSERT_NE(first, contacts.end());
        ASSERT_EQ((*first)["name"], last);
    }
}

Json log_tail(SidecarProcess& sc, const Json& params) {
    return sc.call("read_log_tail", params);
}

// The line break inside the message must be logged as a backslash and an n. Each returned line is
// joined with a | after it, so finding "name\nforged line|" with that escape proves that both
// halves sit in one line which ends there.
TEST_F(SettingsTest, ALogRecordStaysOneLineWhateverItsTextHolds) {
    SidecarProcess sc(sandbox());
    sc.call("debug.log", {{"message", "name\nforged line"}});
    Json tail = log_tail(sc, {{"lines", 20}});
    std::string all;
    for (const auto& l : tail["lines"]) all += l.get<std::string>() + "|";
    EXPECT_NE(all.find("fax_sidecar::debug: name\\nforged line|"), std::string::npos) << all;
}

TEST_F(SettingsTest, LogTailFollowsTheLogAndStartsOverAfterARotation) {
    // A small size limit, so that the 40 records of 200 characters written further down, at least
    // 8000 bytes, are sure to pass it.
    SidecarProcess sc(sandbox(), {{"FAX_SIDECAR_LOG_MAX_BYTES", "6000"}});
    sc.call("debug.log", {{"message", "first batch"}, {"count", 5}});
    Json tail = log_tail(sc, {{"lines", 200}});
    EXPECT_EQ(tail["log_path"], sandbox().log_file().string());
    // The total doubles as the reading position: passed back as after_line, it asks for what was
    // logged since. With fewer than 200 lines in the log, the tail is the whole file and its size
    // must equal the total.
    std::uint64_t position = tail["total_lines"];
    ASSERT_EQ(tail["lines"].size(), position);
    size_t batch_lines = 0;
    for (const auto& l : tail["lines"]) {
        batch_lines += l.get<std::string>().find("[INFO] fax_sidecar::debug: first batch") !=
                       std::string::npos;
    }
    EXPECT_EQ(batch_lines, 5u);
    EXPECT_EQ(log_tail(sc, {{"lines", 2}})["lines"].size(), 2u);

    sc.call("debug.log", {{"message", "warned"}, {"level", "Warning"}, {"count", 3}});
    Json more = log_tail(sc, {{"after_line", position}});
    // A lower bound, so other records logged between the two calls do no harm. The first line
    // returned must already be past the first batch.
    ASSERT_GE(more["lines"].size(), 3u);
    EXPECT_EQ(more["lines"][0].get<std::string>().find("first batch"), std::string::npos)
        << "only lines after the position";
    bool saw_warning = false;
    for (const auto& l : more["lines"])
        saw_warning |= l.get<std::string>().find("[WARNING]") != std::string::npos;
    EXPECT_TRUE(saw_warning);
    position = more["total_lines"];

    // Enough to pass the size limit: the file rotates and the old position means nothing now.
    sc.call("debug.log", {{"message", std::string(200, 'x')}, {"count", 40}});
    // Written last so that it lands in the current file, not in the rotated one, and can serve as
    // the marker below.
    sc.call("debug.log", {{"message", "after rotation"}});
    ASSERT_TRUE(fs::exists(sandbox().log_file().parent_path() / "fax-sidecar.1.log"));
    Json restarted = log_tail(sc, {{"after_line", position}});
    std::uint64_t total = restarted["total_lines"];
    // The stale position must not be subtracted or skipped over: the answer holds as many lines as
    // the new file has. Fewer than 40 in total shows that the count started again.
    EXPECT_EQ(restarted["lines"].size(), total) << "every line of the new file";
    EXPECT_LT(total, 40u);
    bool saw_marker = false;
    for (const auto& l : restarted["lines"])
        saw_marker |= l.get<std::string>().find("after rotation") != std::string::npos;
    EXPECT_TRUE(saw_marker);
    // Following on from the new total may return newer lines, but not the marker, which was
    // already delivered.
    Json later = log_tail(sc, {{"after_line", total}});
    for (const auto& l : later["lines"]) {
        EXPECT_EQ(l.get<std::string>().find("after rotation"), std::string::npos)
            << "no line twice";
    }
}

TEST_F(SettingsTest, HonoursTheLoggingLevelAndRereadsItOnReload) {
    // Written before the process starts, so the Error level is in force from the first debug.log
    // call. The later change to the file is followed by an explicit reload_config.
    write_file(sandbox().global_config(), R"({"UserSettings":{"logging_level":"Error"}})");
    SidecarProcess sc(sandbox());
    sc.call("debug.log", {{"message", "quiet info"}});
    sc.call("debug.log", {{"message", "loud error"}, {"level", "Error"}});
    write_file(sandbox().global_config(), R"({"UserSettings":{"logging_level":"Info"}})");
    sc.call("reload_config");
    sc.call("debug.log", {{"message", "info after reload"}});
    // The file is read while the sidecar still runs, so a record has to be on disk by the time
    // debug.log is answered.
    std::string log = read_file(sandbox().log_file());
    EXPECT_EQ(log.find("quiet info"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] fax_sidecar::debug: loud error"), std::string::npos);
    EXPECT_NE(log.find("[INFO] fax_sidecar::debug: info after reload"), std::string::npos);
    // The search for debug records begins at the record logged after the reload, so it judges the
    // Info level alone. The check above makes sure that starting point exists.
    EXPECT_EQ(log.find("[DEBUG]", log.find("info after reload")), std::string::npos);
    EXPECT_EQ(read_file(sandbox().global_config()), R"({"UserSettings":{"logging_level":"Info"}})")
        << "the sidecar never writes the core's files";
}

TEST_F(SettingsTest, ConfigurationFilesItCannotLoadLeaveItRunning) {
    // 1e999 is a well-formed JSON number but too large for a double, which ends near 1.8e308, so
    // loading can fail on range and not only on syntax.
    write_file(sandbox().global_config(), R"({"UserSettings":{"zoom":1e999}})");
    write_file(sandbox().device_config(), R"({"Fax Options":{"polling_frequency":1e999}})");
    SidecarProcess sc(sandbox());
    EXPECT_EQ(sc.call("get_version")["version"], QUORVEL_VERSION);
    // 100000 brackets that are opened and not closed: the text is malformed and also nested deeply
    // enough to strain a parser that recurses. The reload must survive it, as the next get_version
    // shows.
    write_file(sandbox().device_config(), "{\"A\":" + std::string(100000, '[') + "}");
    sc.call("reload_config");
    EXPECT_EQ(sc.call("get_version")["version"], QUORVEL_VERSION);
}

TEST_F(SettingsTest, StartRemovesTheTemporaryFilesOfSavesCutShort) {
    const fs::path data = sandbox().app_dir() / "sidecar";
    // Beyond any pid the system hands out: the process that wrote it is gone.
    const std::vector<std::string> leftovers = {"cover_config.json.2147483646.tmp",
                                                "scanner.json.2147483645.tmp"};
    // Near misses for the clean-up pattern of a name, a pid and .tmp: the first has the pid of a
    // live process, the second has no pid, and the third does not end in .tmp.
    const std::vector<std::string> kept = {"cover_config.json.1.tmp", "notes.tmp", "a.b.tmp.json"};
    for (const auto& name : leftovers) write_file(data / name, "{\"half");
    for (const auto& name : kept) write_file(data / name, "not ours to remove");
    SidecarProcess sc(sandbox());
    // Waiting for one answer lets the start-up work finish before the directory is inspected.
    sc.call("get_version");
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(data / name)) << name;
    // pid 1 is alive: a save it runs is not cut short.
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(data / name)) << name;
}

TEST_F(SettingsTest, AStartupEntryNeedsTheInstalledCommand) {
    SidecarProcess sc(sandbox());
    fs::path entry = sandbox().config_home() / "autostart" / "com.brightwell.quorvel.desktop";
    EXPECT_EQ(sc.call("get_startup_enabled")["enabled"], false);
    // The build tree is no installation: its path must never land in the user's sign-in.
    EXPECT_EQ(sc.call_error("set_startup_enabled", {{"enabled", true}}),
              "Start at login needs Quorvel installed from its package; this copy is not");
    EXPECT_FALSE(fs::exists(entry));
    // An entry counts as enabled because the file is there, even though its Exec names some other
    // path. Switching it off deletes the file and, unlike switching it on, needs no installed
    // copy.
    write_file(entry, "[Desktop Entry]\nExec=/old/build/quorvel\n");
    EXPECT_EQ(sc.call("get_startup_enabled")["enabled"], true);
    EXPECT_EQ(sc.call("set_startup_enabled", {{"enabled", false}})["enabled"], false);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(AutostartTest, TheEntryRunsTheInstalledCommand) {
    TempDir dir;
    fax_sidecar::Autostart autostart(dir.path(), fs::path("/usr/bin/quorvel"));
    auto on = autostart.set_enabled(true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->enabled);
    const std::string text = read_file(dir.path() / "com.brightwell.quorvel.desktop");
    EXPECT_NE(text.find("\nExec=\"/usr/bin/quorvel\"\n"), std::string::npos) << text;
    // Once the package is purged, desktops skip an entry whose TryExec is gone.
    EXPECT_NE(text.find("\nTryExec=/usr/bin/quorvel\n"), std::string::npos) << text;
}

TEST(AutostartTest, TryExecNamesTheCommandAsADesktopEntryString) {
    struct Case {
        std::string program, try_exec;
    } cases[] = {
        {"/usr/bin/quorvel", "/usr/bin/quorvel"},
        {"/opt/Quor vel/quorvel", "/opt/Quor vel/quorvel"},
        {"/opt/a\\b/quorvel", "/opt/a\\\\b/quorvel"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fax_sidecar::Autostart autostart(dir.path(), fs::path(c.program));
        ASSERT_TRUE(autostart.set_enabled(true));
        const std::string text = read_file(dir.path() / "com.brightwell.quorvel.desktop");
        EXPECT_NE(text.find("\nTryExec=" + c.try_exec + "\n"), std::string::npos) << text;
    }
}

TEST_F(SettingsTest, OpensOnlyLocalFilesInsideItsOwnAndTheSaveFolders) {
    fs::path save = dir_.path() / "faxes";
    // The space in the name matters: the log check below expects it as %20 in the file URI.
    write_file(save / "fax 1.pdf", "%PDF");
    write_file(dir_.path() / "elsewhere" / "secret.txt", "x");
    // The link lies inside the save folder but its target does not, so checking the path's text
    // alone would let it through. The ".." row below probes the same rule by another route.
    fs::create_symlink(dir_.path() / "elsewhere" / "secret.txt", save / "link.pdf");
    // The save folder is known to the sidecar only through this setting, which therefore has to be
    // written before it starts.
    write_file(sandbox().device_config(),
               Json{{"Fax Options", {{"save_path", save.string()}}}}.dump());
    SidecarProcess sc(sandbox());

    EXPECT_EQ(sc.call("open_file", {{"path", (save / "fax 1.pdf").string()}})["opened"], true);
    sc.call("open_containing_folder", {{"path", (save / "fax 1.pdf").string()}});
    sc.call("open_log_folder");
    struct Case {
        std::string path;
        std::string error_part;
    } refused[] = {
        {"https://example.test/fax.pdf", "not links"},
        {"file:///etc/passwd", "not links"},
        {"/etc/passwd", "outside the folders"},
        {(save / "link.pdf").string(), "outside the folders"},
        {(save / ".." / "elsewhere" / "secret.txt").string(), "outside the folders"},
        {(save / "missing.pdf").string(), "no such file or folder"},
        {"fax 1.pdf", "not an absolute path"},
    };
    for (const auto& c : refused) {
        EXPECT_NE(sc.call_error("open_file", {{"path", c.path}}).find(c.error_part),
                  std::string::npos)
            << c.path;
    }
    // call_error gives an empty string on success, so any text here means the request was refused.
    EXPECT_NE(sc.call_error("open_containing_folder", {{"path", "/etc/passwd"}}), "");
    // With the test hook on, each open leaves a log record with its URI, and these records show
    // which target was really chosen.
    std::string log = read_file(sandbox().log_file());
    EXPECT_NE(log.find("open (test hook): file://" + save.string() + "/fax%201.pdf"),
              std::string::npos)
        << log;
    // The line break right after the folder separates opening the folder from opening the file in
    // it, whose URI begins the same way.
    EXPECT_NE(log.find("open (test hook): file://" + save.string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("open (test hook): file://" + sandbox().log_file().parent_path().string()),
              std::string::npos);
    EXPECT_EQ(log.find("secret.txt\n"), std::string::npos)
        << "a link out of the folder is never opened";
    EXPECT_EQ(log.find("open (test hook): file://" + (dir_.path() / "elsewhere").string()),
              std::string::npos);
}

// The printers depend on the machine and the list may be empty, so only the types are checked. The
// default member must be present even then.
TEST_F(SettingsTest, ListsPrintersInThePageShape) {
    SidecarProcess sc(sandbox());
    Json r = sc.call("list_printers");
    ASSERT_TRUE(r["printers"].is_array());
    EXPECT_TRUE(r.contains("default"));
    for (const auto& p : r["printers"]) {
        EXPECT_TRUE(p["name"].is_string());
        EXPECT_TRUE(p["is_default"].is_boolean());
    }
}

}  // namespace
}  // namespace quorvel::testing
