// The pharmacy-system integrations: the WinRx folder (detection, fax requests, records left from
// an earlier run) and the LibertyRx listener, through the real sidecar; the watcher's hold of old
// records on fake time, in-process.
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <asio.hpp>

#include "common/base64.h"
#include "integrations/computer_rx_watcher.h"
#include "integrations/liberty_listener.h"
#include "integrations/liberty_requests.h"
#include "integrations/winrx_folder.h"
#include "platform/data_protection.h"
#include "send/attachments.h"
#include "send/outbox_store.h"
#include "send/send_service.h"
#include "settings/sidecar_config.h"
#include "sidecar_process.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"
#include "test_pictures.h"
#include "util/reopenable.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The key tests are built around this value: 7654320 differs from it in the last digit only, and
// 76543210 begins with it. Response bodies and the log are searched for it as text, so it must not
// occur there by chance.
constexpr const char* kApiKey = "7654321";
// Tests compare the file that comes out with this text byte for byte. It begins with the %PDF-
// mark, unlike the GIF89a document the listener refuses.
constexpr const char* kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// Parent folders are made first, so callers can name a path in a folder that does not exist yet.
// The stream is a temporary, closed when its statement ends, so another process can read the whole
// text once this returns.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error. The link test relies on that:
// a copy that was not made and an empty copy look the same to it.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The request goes into the QuorvelFax folder inside the WinRx folder, which is where the watcher
// looks. The object is written as given, so a test can leave fields out or name an odd document.
void write_request(const fs::path& winrx, const std::string& name, const Json& request) {
    write_file(winrx / "QuorvelFax" / (name + ".json"), request.dump());
}

// Writes the document first and the request second, so a scan that finds the request finds its
// document too.
void write_fax(const fs::path& winrx, const std::string& name, const std::string& to) {
    write_file(winrx / "QuorvelFax" / (name + ".pdf"), kPdf);
    write_request(winrx, name, {{"to_number", to}, {"document", name + ".pdf"}});
}

class IntegrationsTest : public ::testing::Test {
  protected:
    // Built anew on each call over the same directory, so settings written before or after a
    // sidecar starts go to the files that sidecar uses.
    SidecarSandbox sandbox() const { return SidecarSandbox{dir_.path()}; }
    fs::path winrx() const { return dir_.path() / "home" / "WinRx"; }

    // Replaces both settings files whole, so settings from an earlier call are gone unless passed
    // again. A sidecar already running needs reload_config to take them up. The braces around the
    // default number make a list with one entry, not a plain string.
    void configure(const Json& device_integrations, const Json& global_integrations = {},
                   const Json& numbers = {"4055550100"}) {
        Json device{{"Integrations", device_integrations},
                    {"Account", {{"selected_fax_numbers", numbers}}}};
        write_file(sandbox().device_config(), device.dump());
        // The default argument is a JSON null, which would be written as "Integrations": null. An
        // empty object is written in its place, so the section is there but holds no settings.
        write_file(sandbox().global_config(),
                   Json{{"Integrations",
                         global_integrations.is_null() ? Json::object() : global_integrations}}
                       .dump());
    }
    // The integration takes two global settings, the switch and the software name, besides the
    // device's folder path. Passing an empty list as numbers gives a workstation with nothing to
    // send from.
    void configure_computer_rx(const Json& numbers = {"4055550100"}) {
        configure({{"winrx_path", winrx().string()}},
                  {{"integration_settings",
                    {{"enable_third_party", "Yes"}, {"integration_software", "Computer-Rx"}}}},
                  numbers);
    }

    // The list is kept in a named variable because both iterators must come from the same live
    // object; calling twice inside the return would mix two lists.
    static std::vector<Json> jobs(SidecarProcess& sc) {
        Json list = sc.call("get_outbox_jobs")["jobs"];
        return {list.begin(), list.end()};
    }

    // As a fixture member it outlives the sidecars, which are locals of the test bodies, so the
    // directory is still there while a sidecar shuts down.
    TempDir dir_;
};

TEST_F(IntegrationsTest, DetectsWinRxFoldersAndConfirmsThoseOfComputerRx) {
    {
        // This sidecar runs before a WinRx folder or a setting exists, and ends with the block so
        // that the next one starts with the settings written below.
        SidecarProcess sc(sandbox());
        EXPECT_EQ(sc.call("detect_winrx_path"),
                  (Json{{"found", false}, {"candidates", Json::array()}}));
    }
    const fs::path configured = dir_.path() / "crx" / "Data";
    fs::create_directories(configured);
    // Differs from the folder made next only in letter case, so the two are separate candidates on
    // a case-sensitive file system.
    fs::create_directories(dir_.path() / "home" / "WINRX");
    // The control file is what confirms a folder, and the odd case of its name shows that it is
    // matched without regard to case.
    write_file(winrx() / "faxcontrol.BTR", "");
    // The control file alone is not enough: this folder's name is not one that is looked for, so
    // it is missing from the candidates expected below.
    write_file(dir_.path() / "home" / "WinRxNotes" / "FaxControl.btr", "");
    configure({{"winrx_path", configured.string()}});
    SidecarProcess sc(sandbox());
    // The order counts, as the lists are compared whole: the configured path comes first although
    // it is unconfirmed, then the two folders found in the home directory.
    EXPECT_EQ(sc.call("detect_winrx_path"),
              (Json{{"found", true},
                    {"candidates",
                     {{{"path", configured.string()}, {"confirmed", false}},
                      {{"path", (dir_.path() / "home" / "WINRX").string()}, {"confirmed", false}},
                      {{"path", winrx().string()}, {"confirmed", true}}}}}));
}

TEST_F(IntegrationsTest, ComputerRxRequestsBecomeCrxJobsAndOldOnesWaitForTheUser) {
    configure_computer_rx();
    // Written before the sidecar starts, so the first scan finds it already there and counts it as
    // left over.
    write_fax(winrx(), "0-left-over", "4055550111");
    SidecarProcess sc(sandbox());
    sc.set_core_answerer([](const std::string&, const Json&) -> Json { return "not signed in"; });

    // The first scan draws the line between old and new: what it finds is held for the user, and
    // what is written after it is sent by later scans.
    sc.call("debug.crx_scan");
    auto prompt =
        sc.wait_for([](const Json& l) { return l.value("event", "") == "crx_cleanup_prompt"; });
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["data"], (Json{{"record_count", 1}, {"winrx_path", winrx().string()}}));
    EXPECT_EQ(sc.call("crx_get_cleanup_prompt"), (*prompt)["data"])
        << "a page that starts listening later is asked too";
    EXPECT_TRUE(jobs(sc).empty()) << "a record left from an earlier run is held back";

    // Punctuation is dropped from a full number, so "(918) 555-0134" becomes the destination
    // 9185550134.
    write_fax(winrx(), "1-good", "(918) 555-0134");
    // Seven digits are too few. The request still becomes a job, so the user can see it, but with
    // the status invalid_number and the number kept as it was typed.
    write_fax(winrx(), "2-short", "555-0134");
    write_file(dir_.path() / "secret.pdf", kPdf);
    write_request(winrx(), "3-escape",
                  {{"to_number", "4055550199"}, {"document", "../../secret.pdf"}});
    // An object without fields stands for a request the pharmacy system has not finished writing.
    // It must stay in place for a later scan, neither queued nor deleted.
    write_request(winrx(), "4-half-written", Json::object());
    sc.call("debug.crx_scan");

    auto all = jobs(sc);
    ASSERT_EQ(all.size(), 2u);
    // Keyed by destination so that the checks do not depend on the order in which the scan took
    // the files.
    std::map<std::string, Json> by_dest;
    for (auto& j : all) by_dest[j["dest"]] = j;
    ASSERT_TRUE(by_dest.contains("9185550134"));
    EXPECT_EQ(by_dest["9185550134"]["type"], "crx");
    EXPECT_EQ(by_dest["9185550134"]["caller"], "4055550100");
    // The job must name a copy of its own, because the document on the share is deleted once the
    // job is queued, as checked further down.
    EXPECT_EQ(read_text(by_dest["9185550134"]["file"].get<std::string>()), kPdf);
    ASSERT_TRUE(by_dest.contains("555-0134"));
    EXPECT_EQ(by_dest["555-0134"]["status"], "invalid_number");
    auto invalid =
        sc.wait_for([](const Json& l) { return l.value("event", "") == "crx_invalid_number"; });
    ASSERT_TRUE(invalid);
    EXPECT_EQ((*invalid)["data"]["original_number"], "555-0134");
    // The event carries the key of the outbox job, so the page that shows the warning can tell
    // which job it is about.
    EXPECT_EQ((*invalid)["data"]["key"], by_dest["555-0134"]["key"]);

    const fs::path queue = winrx() / "QuorvelFax";
    // The request with the short number is removed as well: its job is already in the outbox, and
    // leaving the file would queue it again at the next scan.
    for (const char* gone : {"1-good.json", "1-good.pdf", "2-short.json", "2-short.pdf"}) {
        EXPECT_FALSE(fs::exists(queue / gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(queue / "3-escape.json")) << "a request naming a file elsewhere stays";
    EXPECT_TRUE(fs::exists(dir_.path() / "secret.pdf"));
    EXPECT_TRUE(fs::exists(queue / "4-half-written.json"));

    // Counts records, not files: one left-over record is cleared, though both its request and its
    // document are deleted. The two refused requests came after the first scan and are not part of
    // the count.
    EXPECT_EQ(sc.call("crx_clear_stale_records"), (Json{{"ok", true}, {"cleared", 1}}));
    EXPECT_FALSE(fs::exists(queue / "0-left-over.json"));
    EXPECT_FALSE(fs::exists(queue / "0-left-over.pdf"));
    EXPECT_EQ(sc.call("crx_clear_stale_records"), (Json{{"ok", true}, {"cleared", 0}}));
    EXPECT_EQ(sc.call("crx_get_cleanup_prompt"), (Json{{"record_count", 0}}));
    // Requests 3 and 4 are still in the folder, so this scan meets them again and must still make
    // no job of them.
    sc.call("debug.crx_scan");
    EXPECT_EQ(jobs(sc).size(), 2u);
}

TEST_F(IntegrationsTest, AComputerRxDocumentThatCannotBeFaxedBecomesAFailedJob) {
    configure_computer_rx();
    SidecarProcess sc(sandbox());
    sc.set_core_answerer([](const std::string&, const Json&) -> Json { return "not signed in"; });
    const fs::path queue = winrx() / "QuorvelFax";
    fs::create_directories(queue);
    sc.call("debug.crx_scan");  // the watch begins with nothing waiting
    write_file(queue / "big.tif", white_tiff(20000, 20000));
    write_request(winrx(), "big", {{"to_number", "4055550134"}, {"document", "big.tif"}});
    write_sparse_pdf(queue / "huge.pdf", 32 * 1024 * 1024 + 1);
    write_request(winrx(), "huge", {{"to_number", "4055550135"}, {"document", "huge.pdf"}});
    sc.call("debug.crx_scan");

    const std::map<std::string, std::string> reasons{
        {"4055550134",
         "big.tif: the picture is 20000 x 20000 pixels, more than a fax page can carry (at most "
         "40 million pixels, and 32767 on a side)"},
        {"4055550135", "huge.pdf: the document is larger than 32 MiB"},
    };
    auto all = jobs(sc);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& j : all) {
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(j["type"], "crx");
        EXPECT_EQ(j["status"], "failed_delivery");
        EXPECT_EQ(j["caller"], "4055550100");
        EXPECT_EQ(j["last_error"], reasons.at(j["dest"]));
        const auto lines = sc.lines();
        auto told = std::find_if(lines.begin(), lines.end(), [&](const Json& l) {
            return l.value("event", "") == "send_error" && l["data"]["key"] == j["key"];
        });
        ASSERT_NE(told, lines.end()) << "the user hears of it";
        EXPECT_EQ((*told)["data"]["error"], "The Computer-Rx fax to " +
                                                j["dest"].get<std::string>() +
                                                " cannot be sent: " + reasons.at(j["dest"]));
    }
    for (const char* gone : {"big.json", "big.tif", "huge.json", "huge.pdf"}) {
        EXPECT_FALSE(fs::exists(queue / gone)) << gone;
    }
    sc.call("debug.crx_scan");
    EXPECT_EQ(jobs(sc).size(), 2u) << "taken once";
}

TEST_F(IntegrationsTest, ComputerRxStaysAwayWhileTheIntegrationIsOff) {
    // The folder and software name are set as for a working integration, so the switch alone keeps
    // the watcher away. The waiting file is then neither queued nor counted as a stale record.
    configure({{"winrx_path", winrx().string()}},
              {{"integration_settings",
                {{"enable_third_party", "No"}, {"integration_software", "Computer-Rx"}}}});
    write_fax(winrx(), "waiting", "4055550111");
    SidecarProcess sc(sandbox());
    sc.call("debug.crx_scan");
    EXPECT_TRUE(jobs(sc).empty());
    EXPECT_TRUE(fs::exists(winrx() / "QuorvelFax" / "waiting.json"));
    EXPECT_EQ(sc.call("crx_clear_stale_records"), (Json{{"ok", true}, {"cleared", 0}}));
}

TEST_F(IntegrationsTest, ComputerRxRequestsWaitUntilTheWorkstationHasANumber) {
    configure_computer_rx(Json::array());
    // The empty folder is scanned once before the request is written. Otherwise the request would
    // count as left over and be held for that reason, not for the missing number.
    fs::create_directories(winrx() / "QuorvelFax");
    SidecarProcess sc(sandbox());
    sc.set_core_answerer([](const std::string&, const Json&) -> Json { return "not signed in"; });
    sc.call("debug.crx_scan");
    write_fax(winrx(), "new", "4055550111");
    sc.call("debug.crx_scan");
    EXPECT_TRUE(jobs(sc).empty());
    EXPECT_TRUE(fs::exists(winrx() / "QuorvelFax" / "new.json"));

    // The files are rewritten first and reloaded second. The request that waited is then sent by
    // the next scan without being written again, and leaves the folder.
    configure_computer_rx();
    sc.call("reload_config");
    sc.call("debug.crx_scan");
    ASSERT_EQ(jobs(sc).size(), 1u);
    EXPECT_FALSE(fs::exists(winrx() / "QuorvelFax" / "new.json"));
}

// Binding to port 0 lets the system choose a free port. The acceptor closes on return, so the
// listener can bind the number, but nothing reserves it: use it soon.
std::uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::tcp::v4(), 0});
    return a.local_endpoint().port();
}

// The listener's settings with the API key saved as the core saves it.
Json liberty_settings(const SidecarSandbox& sandbox, std::uint16_t port,
                      const std::string& allowed = "10.1.2.3, 127.0.0.1") {
    set_machine_key_path(sandbox.global_dir() / "machine.key");
    auto key_enc = dpapi_encrypt(kApiKey);
    set_machine_key_path(std::nullopt);
    EXPECT_TRUE(key_enc);
    return Json{{"libertyrx_enabled", "Yes"},
                {"libertyrx_port", std::to_string(port)},
                {"libertyrx_allowed_ips", allowed},
                {"liberty_api_key_enc", key_enc.value_or("")}};
}

TEST_F(IntegrationsTest, LibertyListenerTakesOnlyKeyedRequestsFromAllowedAddresses) {
    const std::uint16_t port = free_port();
    Json device = liberty_settings(sandbox(), port);
    configure(device);
    SidecarProcess sc(sandbox());
    sc.set_core_answerer([](const std::string&, const Json&) -> Json { return "not signed in"; });
    Json status = sc.call("liberty_get_status");
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["port"], port);

    httplib::Client client("127.0.0.1", port);
    const std::string pdf64 = base64_encode(std::string_view(kPdf));
    auto body = [&](const std::string& to, const std::string& doc) {
        return Json{{"to_number", to}, {"document", doc}}.dump();
    };
    // The cases run in order from one address, so those with a wrong key must stay fewer than
    // kMaxKeyFailures; past that the right key would get 401 too. The longer key begins with the
    // right one, which catches a comparison that stops at the shorter length.
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body;
        int status;
    } cases[] = {
        {"no key", {}, body("4055550134", pdf64), 401},
        {"wrong key", {{"X-API-Key", "7654320"}}, body("4055550134", pdf64), 401},
        {"longer key", {{"X-API-Key", "76543210"}}, body("4055550134", pdf64), 401},
        {"not JSON", {{"X-API-Key", kApiKey}}, "to=4055550134", 400},
        {"short number", {{"X-API-Key", kApiKey}}, body("555-0134", pdf64), 400},
        {"not a PDF", {{"X-API-Key", kApiKey}}, body("4055550134", base64_encode("GIF89a")), 400},
        {"a fax", {{"X-API-Key", kApiKey}}, body("(405) 555-0134", pdf64), 202},
    };
    std::string accepted_id;
    for (const auto& c : cases) {
        auto r = client.Post("/fax", c.headers, c.body, "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_EQ(r->body.find(kApiKey), std::string::npos) << c.what;
        // One case is accepted, so this is the id the status list must show. The refused ones must
        // leave no job behind.
        if (c.status == 202) accepted_id = Json::parse(r->body)["id"];
    }
    auto get = client.Get("/fax", {{"X-API-Key", kApiKey}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);

    status = sc.call("liberty_get_status");
    ASSERT_EQ(status["jobs"].size(), 1u) << status;
    EXPECT_EQ(status["jobs"][0]["id"], accepted_id);
    // The number was posted as "(405) 555-0134" and is listed as digits alone.
    EXPECT_EQ(status["jobs"][0]["to_number"], "4055550134");
    auto job = jobs(sc).front();
    EXPECT_EQ(job["type"], "liberty");
    EXPECT_EQ(read_text(job["file"].get<std::string>()), kPdf);
    EXPECT_EQ(
        sc.call("detect_liberty_server"),
        (Json{{"found", true}, {"servers", {{{"hostname", "127.0.0.1"}, {"ip", "127.0.0.1"}}}}}));

    // Takes the client's own address off the list. After the reload the same request with the
    // right key gets 403, so the key does not make up for the address.
    device["libertyrx_allowed_ips"] = "10.1.2.3";
    configure(device);
    sc.call("reload_config");
    auto refused = client.Post("/fax", {{"X-API-Key", kApiKey}}, body("4055550134", pdf64),
                               "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);

    sc.call("liberty_stop_listener");
    EXPECT_EQ(sc.call("liberty_get_status")["running"], false);
    // With the listener stopped there is no answer at all, so the result is empty and holds no
    // status.
    EXPECT_FALSE(client.Post("/fax", "{}", "application/json"));
    sc.call("liberty_start_listener");
    EXPECT_EQ(sc.call("liberty_get_status")["running"], true);

    // Closing its input ends the sidecar. The log is read after the exit, so lines written during
    // shutdown are searched too.
    sc.close_stdin();
    ASSERT_TRUE(sc.wait_exit());
    EXPECT_EQ(read_text(sandbox().log_file()).find(kApiKey), std::string::npos)
        << "the key is never logged";
}

// A raw exchange, for what an HTTP library would hide: the interim answer a client waiting
// before its body needs, and heads that are no HTTP.
std::string read_answer(asio::ip::tcp::socket& socket, asio::streambuf& buffer) {
    // The error is not looked at: when the peer closes early, what has arrived so far is returned,
    // perhaps nothing. Reading may run past the blank line, so the whole buffer is returned and
    // emptied, and the next call starts with the next answer.
    std::error_code ec;
    asio::read_until(socket, buffer, "\r\n\r\n", ec);
    std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    buffer.consume(buffer.size());
    return text;
}

// A connection to the listener from one of the loopback addresses (all of 127/8 is loopback).
asio::ip::tcp::socket& connect_from(std::vector<asio::ip::tcp::socket>& sockets,
                                    asio::io_context& io, const std::string& from,
                                    std::uint16_t port) {
    auto& s = sockets.emplace_back(io);
    s.open(asio::ip::tcp::v4());
    s.bind({asio::ip::make_address(from), 0});
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    return s;
}

// The head of a keyed request that holds its body back until told to go on.
std::string waiting_head(std::size_t length) {
    return fmt::format(
        "POST /fax HTTP/1.1\r\nX-API-Key: {}\r\nExpect: 100-continue\r\nContent-Length: "
        "{}\r\n\r\n",
        kApiKey, length);
}

TEST_F(IntegrationsTest, LibertyListenerAnswersClientsThatWaitBeforeTheBody) {
    const std::uint16_t port = free_port();
    configure(liberty_settings(sandbox(), port));
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);

    const std::string body =
        Json{{"to_number", "4055550134"}, {"document", base64_encode(std::string_view(kPdf))}}
            .dump();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // Sends the head alone. A client that asks for 100-continue holds its body back until it hears
    // the interim answer, so a listener that waited for the body first would leave both sides
    // waiting.
    asio::write(socket, asio::buffer(fmt::format("POST /fax HTTP/1.1\r\nHost: x\r\n"
                                                 "X-API-Key: {}\r\nExpect: 100-continue\r\n"
                                                 "Content-Length: {}\r\n\r\n",
                                                 kApiKey, body.size())));
    asio::streambuf buffer;
    EXPECT_EQ(read_answer(socket, buffer), "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(body));
    EXPECT_TRUE(read_answer(socket, buffer).starts_with("HTTP/1.1 202 Accepted\r\n"));

    // One head is not HTTP, and the other has a 20000-byte header. Either must be answered with an
    // error, not by silence.
    for (const std::string& head :
         {std::string("GARBAGE\r\n\r\n"),
          "POST /fax HTTP/1.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n"}) {
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        std::error_code ec;
        // The listener may answer and close before it has taken the whole head, which can make
        // this write fail. The error is taken into a variable so that it does not throw, and the
        // answer is judged instead.
        asio::write(s, asio::buffer(head), ec);
        asio::streambuf b;
        const std::string answer = read_answer(s, b);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400") || answer.starts_with("HTTP/1.1 413"))
            << answer.substr(0, 40);
    }
    // The one job is from the exchange above; the bad heads added none.
    EXPECT_EQ(sc.call("liberty_get_status")["jobs"].size(), 1u);
}

TEST_F(IntegrationsTest, LibertyListenerRefusesEverythingWithoutASavedKey) {
    const std::uint16_t port = free_port();
    // The listener starts even with no key saved, but answers 503 and not 401, since there is
    // nothing to compare a key with. Detection does not report it as a server either.
    configure({{"libertyrx_enabled", "Yes"}, {"libertyrx_port", std::to_string(port)}});
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);
    httplib::Client client("127.0.0.1", port);
    auto r = client.Post("/fax", {{"X-API-Key", ""}}, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(sc.call("detect_liberty_server")["found"], false);
}

TEST_F(IntegrationsTest, LibertyListenerSaysWhenTheSavedKeyCannotBeRead) {
    const std::uint16_t port = free_port();
    // The helper leaves machine.key in the sandbox after encrypting with it. Removing that file
    // before the sidecar starts leaves a saved key that cannot be decrypted.
    Json device = liberty_settings(sandbox(), port);
    // Protected with a key this machine does not have (another computer's, or one lost since).
    std::filesystem::remove(sandbox().global_dir() / "machine.key");
    configure(device);
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);
    httplib::Client client("127.0.0.1", port);
    // Even the right key gets 503, as there is no readable key to compare it with. The text in the
    // body tells this case from one where no key was saved.
    auto r = client.Post("/fax", {{"X-API-Key", kApiKey}}, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_NE(r->body.find("cannot be read on this computer"), std::string::npos) << r->body;
}

// Clients that connect and say nothing hold a place each; past the limit new ones are turned
// away, and a place is free again as soon as its client goes.
TEST_F(IntegrationsTest, LibertyListenerBoundsTheConnectionsHeldOpen) {
    const std::uint16_t port = free_port();
    configure(
        liberty_settings(sandbox(), port, "127.0.0.1, 127.0.0.2, 127.0.0.3, 127.0.0.4, 127.0.0.5"));
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);
    const std::string body =
        Json{{"to_number", "4055550134"}, {"document", base64_encode(std::string_view(kPdf))}}
            .dump();
    httplib::Client client("127.0.0.1", port);
    auto post = [&] {
        return client.Post("/fax", {{"X-API-Key", kApiKey}}, body, "application/json");
    };

    // Spread over four addresses, each within its own bound.
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < fax_sidecar::kLibertyMaxConnections; ++i) {
        connect_from(idle, io, fmt::format("127.0.0.{}", 2 + i % 4), port);
    }
    EXPECT_FALSE(post()) << "turned away while every place is held";
    idle.clear();
    httplib::Result r = post();
    // The closes reach the listener a moment after they are made here.
    for (int tries = 0; !r && tries < 100; ++tries) {
        std::this_thread::sleep_for(10ms);
        r = post();
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
}

// A peer that may not send faxes here is refused as it connects: however many connections it
// opens and leaves idle, the allowed client still gets in.
TEST_F(IntegrationsTest, LibertyListenerRefusesOtherAddressesBeforeTheyHoldAPlace) {
    const std::uint16_t port = free_port();
    configure(liberty_settings(sandbox(), port));  // allows 10.1.2.3 and 127.0.0.1
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);

    asio::io_context io;
    std::vector<asio::ip::tcp::socket> strangers;
    // Eight more than there are places, so if these connections counted, the allowed client below
    // would find none free.
    for (int i = 0; i < fax_sidecar::kLibertyMaxConnections + 8; ++i) {
        auto& s = strangers.emplace_back(io);
        s.open(asio::ip::tcp::v4());
        s.bind({asio::ip::make_address("127.0.0.2"), 0});
        s.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    asio::streambuf buffer;
    // The stranger has sent nothing, so the 403 rests on its address alone and does not wait for a
    // head.
    EXPECT_TRUE(read_answer(strangers.front(), buffer).starts_with("HTTP/1.1 403 Forbidden\r\n"));

    const std::string body =
        Json{{"to_number", "4055550134"}, {"document", base64_encode(std::string_view(kPdf))}}
            .dump();
    httplib::Client client("127.0.0.1", port);
    auto r = client.Post("/fax", {{"X-API-Key", kApiKey}}, body, "application/json");
    ASSERT_TRUE(r) << "the allowed client is not locked out";
    EXPECT_EQ(r->status, 202);
}

// Bodies are read as they come and all of them together are bounded: connections that each
// declare the largest body and send a little do not make the sidecar reserve it.
TEST_F(IntegrationsTest, LibertyListenerBoundsTheMemoryBodiesHold) {
    const std::uint16_t port = free_port();
    configure(liberty_settings(sandbox(), port, "127.0.0.1, 127.0.0.2, 127.0.0.3, 127.0.0.4"));
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);
    auto resident_kib = [&] {
        std::ifstream in(fmt::format("/proc/{}/status", sc.pid()));
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        }
        return 0L;
    };
    const long before = resident_kib();

    asio::io_context io;
    std::vector<asio::ip::tcp::socket> clients;
    int continued = 0;
    int busy = 0;
    const std::string some(1024 * 1024, 'A');
    // Spread over four addresses, so that the shared bound is the one reached.
    for (int i = 0; i < fax_sidecar::kLibertyMaxConnections; ++i) {
        auto& s = connect_from(clients, io, fmt::format("127.0.0.{}", 1 + i % 4), port);
        asio::write(s, asio::buffer(waiting_head(fax_sidecar::kLibertyMaxBodyBytes)));
        asio::streambuf buffer;
        const std::string answer = read_answer(s, buffer);
        if (answer.starts_with("HTTP/1.1 100 Continue")) {
            ++continued;
            asio::write(s, asio::buffer(some));
        } else if (answer.starts_with("HTTP/1.1 503")) {
            ++busy;
        }
    }
    EXPECT_EQ(continued, 2) << "as many full bodies as the bound holds";
    EXPECT_EQ(busy, fax_sidecar::kLibertyMaxConnections - 2);
    EXPECT_EQ(sc.call("liberty_get_status")["running"], true);
    EXPECT_LT(resident_kib() - before, 48 * 1024) << "resident grew from " << before << " KiB";
}

// One allowed peer that misbehaves, by opening connections and never finishing their heads or by
// declaring the largest bodies and sending them slowly, cannot lock the real client out.
TEST_F(IntegrationsTest, LibertyListenerServesTheRealClientWhileAnotherPeerMisbehaves) {
    const std::uint16_t port = free_port();
    configure(liberty_settings(sandbox(), port, "127.0.0.1, 127.0.0.2, 127.0.0.3"));
    SidecarProcess sc(sandbox());
    ASSERT_EQ(sc.call("liberty_get_status")["running"], true);

    // A keyed peer that declares the largest bodies and sends a little of each.
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> trickle;
    int continued = 0;
    int busy = 0;
    for (int i = 0; i < 3; ++i) {
        auto& s = connect_from(trickle, io, "127.0.0.3", port);
        asio::write(s, asio::buffer(waiting_head(fax_sidecar::kLibertyMaxBodyBytes)));
        asio::streambuf buffer;
        const std::string answer = read_answer(s, buffer);
        if (answer.starts_with("HTTP/1.1 100 Continue")) {
            ++continued;
            asio::write(s, asio::buffer(std::string(1024, 'A')));
        } else if (answer.starts_with("HTTP/1.1 503")) {
            ++busy;
        }
    }
    EXPECT_EQ(continued, 1) << "one peer holds at most one of the largest bodies";
    EXPECT_EQ(busy, 2);
    // A peer that opens connections and never finishes their heads.
    std::vector<asio::ip::tcp::socket> loris;
    for (int i = 0; i < fax_sidecar::kLibertyMaxConnections + 8; ++i) {
        auto& s = connect_from(loris, io, "127.0.0.2", port);
        std::error_code ec;  // the listener may have closed it already
        asio::write(s, asio::buffer(std::string("POST /fax HTTP/1.1\r\nX-API-")), ec);
    }

    const std::string body =
        Json{{"to_number", "4055550134"}, {"document", base64_encode(std::string_view(kPdf))}}
            .dump();
    httplib::Client client("127.0.0.1", port);
    int accepted = 0;
    constexpr int kRequests = 20;
    for (int i = 0; i < kRequests; ++i) {
        auto r = client.Post("/fax", {{"X-API-Key", kApiKey}}, body, "application/json");
        if (r && r->status == 202) ++accepted;
    }
    EXPECT_EQ(accepted, kRequests);
}

// A configuration with the API key saved, as the core saves it.
struct SavedKeyConfig {
    static fs::path with_key(const fs::path& dir) {
        set_machine_key_path(dir / "machine.key");
        auto key_enc = dpapi_encrypt(kApiKey);
        EXPECT_TRUE(key_enc);
        write_file(dir / "device.json",
                   Json{{"Integrations", {{"liberty_api_key_enc", key_enc.value_or("")}}}}.dump());
        write_file(dir / "global.json", "{}");
        return dir;
    }
    ~SavedKeyConfig() { set_machine_key_path(std::nullopt); }

    TempDir dir;
    fs::path folder = with_key(dir.path());
    fax_sidecar::SidecarConfig config{ConfigStore::load(folder / "global.json", "Global"),
                                      ConfigStore::load(folder / "device.json", "Device")};
};

// A connection whose body stalls, or that is still not done when its time is up, is closed.
TEST(LibertyListener, ASlowBodyLosesItsPlace) {
    SavedKeyConfig saved;
    fax_sidecar::SidecarConfig& config = saved.config;
    fax_sidecar::LibertyRequests requests(config, nullptr, nullptr, nullptr);

    struct Case {
        const char* what;
        std::chrono::milliseconds rate_window;
        std::size_t min_bytes;
        std::chrono::milliseconds connection_deadline;
        std::chrono::milliseconds closed_after;
    } cases[] = {
        {"stalled", 100ms, 1024, 60s, 100ms},
        {"out of time", 60s, 0, 200ms, 200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fax_sidecar::LibertyLimits limits;
        limits.rate_window = c.rate_window;
        limits.min_body_bytes_per_window = c.min_bytes;
        limits.connection_deadline = c.connection_deadline;
        fax_sidecar::LibertyListener listener(requests, limits);
        const std::uint16_t port = free_port();
        ASSERT_TRUE(listener.start(port));

        asio::io_context io;
        asio::ip::tcp::socket slow(io);
        slow.connect({asio::ip::make_address("127.0.0.1"), port});
        // A listener that never gives up fails the test rather than hanging it.
        const timeval limit{5, 0};
        ::setsockopt(slow.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const auto started = std::chrono::steady_clock::now();
        asio::write(slow, asio::buffer(fmt::format(
                              "POST /fax HTTP/1.1\r\nX-API-Key: {}\r\nContent-Length: 100000\r\n"
                              "\r\n{}",
                              kApiKey, std::string(10, '{'))));
        std::array<char, 64> sink{};
        std::error_code ec;
        slow.read_some(asio::buffer(sink), ec);
        const auto held = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
        EXPECT_GE(held, c.closed_after - 50ms);
        EXPECT_LT(held, 4s);
    }
}

// Once the whole request is in, the fax is being taken: the client hears how that ended even when
// taking it outlasts the connection's time, so it never sends a fax again that was queued.
TEST(LibertyListener, ARequestTakenPastTheDeadlineIsStillAnswered) {
    SavedKeyConfig saved;
    // The outbox opens slowly (another process holds it) and then not at all.
    fax_sidecar::Reopenable<fax_sidecar::SendService> outbox(
        [](std::chrono::milliseconds)
            -> tl::expected<std::unique_ptr<fax_sidecar::SendService>, std::string> {
            std::this_thread::sleep_for(400ms);
            return tl::unexpected(std::string("the outbox is held by another process"));
        });
    fax_sidecar::LibertyRequests requests(saved.config, &outbox, nullptr, nullptr);
    fax_sidecar::LibertyLimits limits;
    limits.connection_deadline = 150ms;
    fax_sidecar::LibertyListener listener(requests, limits);
    const std::uint16_t port = free_port();
    ASSERT_TRUE(listener.start(port));

    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    const timeval limit{5, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    asio::write(
        s, asio::buffer(fmt::format(
               "POST /fax HTTP/1.1\r\nX-API-Key: {}\r\nContent-Length: 2\r\n\r\n{{}}", kApiKey)));
    asio::streambuf buffer;
    EXPECT_TRUE(read_answer(s, buffer).starts_with("HTTP/1.1 503")) << "an answer, not a close";
}

// A connection that never completes its head gives up its place after the head deadline.
TEST(LibertyListener, AnIdleConnectionLosesItsPlaceWhenTheHeadDeadlinePasses) {
    TempDir dir;
    write_file(dir.path() / "device.json", "{}");
    write_file(dir.path() / "global.json", "{}");
    fax_sidecar::SidecarConfig config(ConfigStore::load(dir.path() / "global.json", "Global"),
                                      ConfigStore::load(dir.path() / "device.json", "Device"));
    fax_sidecar::LibertyRequests requests(config, nullptr, nullptr, nullptr);
    // One place and a short deadline make the effect visible: while the idle connection lives,
    // nobody else gets in.
    fax_sidecar::LibertyLimits limits;
    limits.max_connections = 1;
    limits.head_deadline = 200ms;
    fax_sidecar::LibertyListener listener(requests, limits);
    const std::uint16_t port = free_port();
    ASSERT_TRUE(listener.start(port));

    asio::io_context io;
    asio::ip::tcp::socket idle(io);
    idle.connect({asio::ip::make_address("127.0.0.1"), port});
    // A request line without the blank line that ends a head, so the listener goes on waiting
    // until the deadline.
    asio::write(idle, asio::buffer(std::string("POST /fax HTTP/1.1\r\n")));  // and no more
    const auto connected = std::chrono::steady_clock::now();
    std::array<char, 64> sink{};
    std::error_code ec;
    idle.read_some(asio::buffer(sink), ec);  // blocks until the listener closes it
    EXPECT_EQ(ec, asio::error::eof);
    const auto held = std::chrono::steady_clock::now() - connected;
    // Timing starts after the connect and the write, so a little of the 200 ms may already be
    // gone; the lower bound allows for that. The upper one is wide for slow machines.
    EXPECT_GE(held, 150ms);
    EXPECT_LT(held, 5s);

    httplib::Client client("127.0.0.1", port);
    auto r = client.Post("/fax", "{}", "application/json");
    for (int tries = 0; !r && tries < 100; ++tries) {
        std::this_thread::sleep_for(10ms);
        r = client.Post("/fax", "{}", "application/json");
    }
    ASSERT_TRUE(r) << "the place is free again";
    EXPECT_EQ(r->status, 503) << "no key is saved";
}

// The key is only 7 digits: guessing it must not be quick.
TEST(LibertyRequests, AnAddressGivingWrongKeysIsHeldOff) {
    SavedKeyConfig saved;
    fax_sidecar::SidecarConfig& config = saved.config;
    auto clock = std::make_shared<FakeClock>();
    fax_sidecar::LibertyRequests requests(config, nullptr, nullptr, clock);
    auto status = [&](const char* key, const char* peer) {
        fax_sidecar::HttpHead head{"POST", "/fax", {{"x-api-key", key}, {"content-length", "2"}}};
        auto refused = requests.check_head(head, peer);
        return refused ? refused->status : 0;
    };
    const char* guesser = "192.168.1.66";
    for (int i = 0; i < fax_sidecar::kMaxKeyFailures; ++i)
        EXPECT_EQ(status("0000000", guesser), 401);
    EXPECT_EQ(status(kApiKey, guesser), 401) << "the right key is not even tried while held off";
    EXPECT_EQ(status(kApiKey, "192.168.1.7"), 0) << "other addresses are not held off";
    clock->advance(fax_sidecar::kKeyLockout);
    EXPECT_EQ(status(kApiKey, guesser), 0);
    for (int i = 1; i < fax_sidecar::kMaxKeyFailures; ++i) status("0000000", guesser);
    EXPECT_EQ(status(kApiKey, guesser), 0) << "a right key starts the count again";
    EXPECT_EQ(status("0000000", guesser), 401);
    EXPECT_EQ(status(kApiKey, guesser), 0);
}

// The document is looked at when the request is read and opened later: a link put in its place
// meanwhile must not make Quorvel fax a file from elsewhere.
TEST(WinRxFolder, CopiesADocumentOnlyWhileItIsAPlainFile) {
    TempDir dir;
    const fs::path winrx = dir.path() / "WinRx";
    write_file(dir.path() / "secret.pdf", "%PDF-secret");
    // Both passes take the same steps, so the first shows that the copy works and the second can
    // fail only because of the link.
    for (bool swapped : {false, true}) {
        write_fax(winrx, "req", "4055550134");
        auto request = fax_sidecar::read_fax_request(winrx / "QuorvelFax" / "req.json");
        ASSERT_TRUE(request) << request.error();
        if (swapped) {
            // Done between reading the request and copying, so the check made at reading time has
            // already passed for the plain file.
            fs::remove(request->document);
            fs::create_symlink(dir.path() / "secret.pdf", request->document);
        }
        const fs::path copy = dir.path() / "copy.pdf";
        auto copied = fax_sidecar::copy_fax_document(*request, copy);
        EXPECT_EQ(bool(copied), !swapped);
        EXPECT_EQ(read_text(copy), swapped ? "" : kPdf);
        fs::remove(copy);
        // Removes the link itself, not the file it points to. Left in place, it would make a later
        // write_fax write through it into secret.pdf.
        fs::remove(request->document);
    }
}

TEST(WinRxFolder, RefusesADocumentLargerThanTheLimit) {
    TempDir dir;
    const fs::path winrx = dir.path() / "WinRx";
    write_fax(winrx, "big", "4055550134");
    auto request = fax_sidecar::read_fax_request(winrx / "QuorvelFax" / "big.json");
    ASSERT_TRUE(request) << request.error();
    const fs::path copy = dir.path() / "copy.pdf";
    const auto size = fs::file_size(request->document);
    EXPECT_TRUE(fax_sidecar::copy_fax_document(*request, copy, size));
    auto refused = fax_sidecar::copy_fax_document(*request, copy, size - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "the document is larger than " + std::to_string(size - 1) + " bytes");
    EXPECT_FALSE(fax_sidecar::copy_fax_document(*request, copy, 0)) << "nothing is taken at all";
}

TEST(LibertyRequests, AllowedAddresses) {
    struct Case {
        const char* allowed;
        const char* peer;
        bool ok;
    } cases[] = {
        {"", "192.168.1.7", true},
        {"  ,  ", "192.168.1.7", true},
        {"10.0.0.5, 192.168.1.7", "192.168.1.7", true},
        {"10.0.0.5", "192.168.1.7", false},
        {"10.0.0.300", "192.168.1.7", false},  // a typo does not open the port to everyone
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"192.168.1.70", "192.168.1.7", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fax_sidecar::peer_allowed(c.allowed, c.peer), c.ok)
            << c.allowed << " / " << c.peer;
    }
}

TEST(ComputerRxWatcher, QueuesBeforeDeletingAndHoldsOldRecordsUntilTheUserAnswers) {
    TempDir dir;
    const fs::path winrx = dir.path() / "WinRx";
    const fs::path share = winrx / "QuorvelFax";
    write_fax(winrx, "old", "4055550111");
    write_file(dir.path() / "device.json",
               Json{{"Integrations", {{"winrx_path", winrx.string()}}},
                    {"Account", {{"selected_fax_numbers", {"4055550100"}}}}}
                   .dump());
    write_file(dir.path() / "global.json",
               Json{{"Integrations",
                     {{"integration_settings",
                       {{"enable_third_party", "Yes"}, {"integration_software", "Computer-Rx"}}}}}}
                   .dump());
    fax_sidecar::SidecarConfig config(ConfigStore::load(dir.path() / "global.json", "Global"),
                                      ConfigStore::load(dir.path() / "device.json", "Device"));
    fax_sidecar::TempFiles temp(dir.path() / "tmp");
    fs::create_directories(temp.dir());
    auto clock = std::make_shared<FakeClock>();
    std::vector<fax_sidecar::OutboxJob> queued;
    // Filled from inside the queue call, the one moment that shows whether the request was still
    // on the share when its job was handed over.
    std::vector<bool> on_share_when_queued;
    // Captured by reference, so the test can switch failures on and off after the dependencies
    // have been moved into the watcher.
    bool queue_fails = false;
    std::vector<std::string> events;
    fax_sidecar::ComputerRxDeps deps;
    deps.config = &config;
    deps.queue = [&](const fax_sidecar::OutboxJob& j) -> tl::expected<void, std::string> {
        if (queue_fails) return tl::unexpected(std::string("disk full"));
        // Tells the two requests apart by destination: 4055550111 belongs to old.json, and the
        // other one to new.json.
        const char* name = j.dest == "4055550111" ? "old.json" : "new.json";
        on_share_when_queued.push_back(fs::exists(share / name));
        queued.push_back(j);
        return {};
    };
    deps.temp = &temp;
    deps.emit = [&](std::string_view name, const Json&) { events.emplace_back(name); };
    deps.clock = clock;
    // The watcher is given plain pointers to config and temp and lambdas that refer to locals.
    // Being declared last, it is destroyed before them.
    fax_sidecar::ComputerRxWatcher watcher(std::move(deps));

    watcher.scan();
    EXPECT_EQ(events, std::vector<std::string>{"crx_cleanup_prompt"});
    EXPECT_EQ(watcher.cleanup_prompt(),
              (Json{{"record_count", 1}, {"winrx_path", winrx.string()}}));
    clock->advance(1h);
    watcher.scan();
    EXPECT_TRUE(queued.empty()) << "held until the user answers, however long that takes";

    // A request whose job cannot be written stays on the share for the next scan.
    write_fax(winrx, "new", "4055550122");
    queue_fails = true;
    watcher.scan();
    EXPECT_TRUE(fs::exists(share / "new.json"));
    EXPECT_TRUE(fs::exists(share / "new.pdf"));
    EXPECT_TRUE(fs::is_empty(temp.dir())) << "its copy is not left behind";
    queue_fails = false;
    watcher.scan();
    // Just the new request: the old one is still held, so a held record does not block those that
    // come after it.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].dest, "4055550122");
    EXPECT_FALSE(fs::exists(share / "new.json"));
    EXPECT_FALSE(fs::exists(share / "new.pdf"));

    // Skipped: the old record is sent from the next scan on.
    EXPECT_EQ(watcher.release_stale(), 1);
    EXPECT_EQ(watcher.cleanup_prompt(), (Json{{"record_count", 0}}));
    watcher.scan();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].status, "queued");
    EXPECT_EQ(queued[1].dest, "4055550111");
    EXPECT_EQ(on_share_when_queued, (std::vector<bool>{true, true})) << "queued, then deleted";
    EXPECT_FALSE(fs::exists(share / "old.json"));
    watcher.scan();
    EXPECT_EQ(queued.size(), 2u);
    // The prompt was raised once, by the first scan, and the later scans did not repeat it.
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
