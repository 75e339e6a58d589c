// The fax history over 4 mailboxes x 2 directions x 100 rows against the loopback stand-ins, split
// into the time spent waiting on the network (the same requests, bodies read, nothing else) and
// the time spent in the core (merging, de-duplicating, formatting and sorting the same replies);
// and get_fax_pdf of a 5 MB PDF through the command edge (request, base64, JSON text).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/skyswitch/fax_history.h"
#include "api/skyswitch/fax_urls.h"
#include "api/skyswitch/skyswitch_request.h"
#include "auth/auth_state.h"
#include "auth/bearer.h"
#include "auth/session_http.h"
#include "commands/command_table.h"
#include "config/config_store.h"
#include "http/http_middleware.h"
#include "standins/account_standin.h"
#include "standins/fax_service_standin.h"
#include "state/app_state.h"

namespace {

using namespace quorvel;

constexpr const char* kFaxUser = "100@fax.test";
constexpr int kMailboxes = 4;
constexpr int kRows = 100;

struct World {
    standins::AccountStandin account;
    standins::FaxServiceStandin fax;
    std::shared_ptr<AppState> state;
    std::vector<std::string> mailboxes;
    std::string big_fax_id;

    World() {
        account.add_account(kFaxUser, "1234567890", {"5555550100"});
        account.start();
        fax.use_account(&account);
        fax.set_page_size(kRows);
        for (int m = 0; m < kMailboxes; ++m) {
            const std::string name = m == 0 ? kFaxUser : std::to_string(100 + m) + "@fax.test";
            // Adding 10 keeps the suffix at two digits, so each number has ten: mailbox 0 ends in
            // 0110 and mailbox 3 in 0113.
            const std::string number = "55555501" + std::to_string(10 + m);
            fax.add_mailbox({name, number, std::to_string(100 + m), kFaxUser});
            mailboxes.push_back(name);
            for (const char* dir : {"inbound", "outbound"}) {
                for (int i = 0; i < kRows; ++i) {
                    const std::string other = "5555551" + std::to_string(100 + i);
                    const bool in = std::string(dir) == "inbound";
                    char created[32];
                    // The day is 1 + i % 28, so it exists in any month, and m * 7 shifts the
                    // minutes so that equal rows of different mailboxes differ in time. Mailbox 1,
                    // row 30 gives day 3 at 06:37. The inbound and outbound rows of one i share
                    // their time.
                    std::snprintf(created, sizeof created, "2025-03-%02dT%02d:%02d:00Z", 1 + i % 28,
                                  i % 24, (m * 7 + i) % 60);
                    // The mailbox's own number is the destination of an inbound fax and the caller
                    // of an outbound one; the other party takes the opposite place.
                    fax.add_fax({.mailbox = name,
                                 .direction = dir,
                                 .caller_id = in ? other : number,
                                 .destination = in ? number : other,
                                 .created_at = created});
                }
            }
        }
        big_fax_id = fax.add_fax({.mailbox = kFaxUser,
                                  .direction = "inbound",
                                  .caller_id = "5555550199",
                                  .destination = "5555550100"});
        fax.start();
        // The last argument, 1, replaces a value already in the environment, so a setting from the
        // developer's shell cannot send the benchmark to another server.
        setenv("QUORVEL_QVAPI_URL", account.base_url().c_str(), 1);
        setenv("QUORVEL_FAX_API_URL", fax.base_url().c_str(), 1);

        // The process id in the name keeps two runs at the same time from sharing their config
        // files.
        const auto dir = std::filesystem::temp_directory_path() /
                         ("quorvel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto global = ConfigStore::load(dir / "global.json", "Global");
        auto device = ConfigStore::load(dir / "device.json", "Device");
        auto auth = std::make_shared<SharedAuthState>();
        auto http = *create_session_http(auth, global);
        {
            // The guard lives only in this block, so the lock is free again when auth is handed to
            // retrieve_skyswitch_token below.
            std::unique_lock guard(auth->lock);
            auth->state.fax_user = kFaxUser;
            auth->state.authentication_token = "1234567890";
            // Valid for 24 hours, so the token does not run out in the middle of a long run.
            auth->state.jwt_token = account.mint_jwt(
                kFaxUser, std::chrono::system_clock::now() + std::chrono::hours(24));
        }
        // Without this token the benchmarks would time failing requests, so a failed setup ends
        // the whole program.
        if (!retrieve_skyswitch_token(*auth, *global, http)) std::abort();
        state = std::make_shared<AppState>(AppState{global, device, auth, http});
    }
};

World& world() {
    static World w;
    return w;
}

void BM_FaxHistoryEndToEnd(benchmark::State& s) {
    auto& w = world();
    std::size_t rows = 0;
    for (auto _ : s) {
        auto result = skyswitch::fetch_fax_history(*w.state, std::nullopt, 1);
        rows = result.faxes.size();
        benchmark::DoNotOptimize(result);
    }
    // Reports the row count of the last round beside the time, so that a run which merged too few
    // rows shows itself.
    s.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FaxHistoryEndToEnd)->Unit(benchmark::kMillisecond);

// The network share: the same ten requests, bodies read as text, nothing processed.
void BM_FaxHistoryNetworkOnly(benchmark::State& s) {
    auto& w = world();
    const auto& http = w.state->http;
    const std::string base = http->fax_api_base_url();
    // One number list, 4 x 2 = 8 fax lists and one tag lookup make the ten requests, sent here one
    // after another.
    for (auto _ : s) {
        auto list = send_authorized(
            skyswitch::skyswitch_get(http, skyswitch::numberlist_url(base, kFaxUser)));
        benchmark::DoNotOptimize(list);
        for (const auto& m : w.mailboxes) {
            for (const char* dir : {"inbound", "outbound"}) {
                auto r = send_authorized(
                    skyswitch::skyswitch_get(http, skyswitch::fax_list_url(base, m, dir, 1)));
                benchmark::DoNotOptimize(r);
            }
        }
        // The list replies are not parsed here, so there are no fax ids to send and the lookup
        // goes out with an empty array.
        auto tags = RequestSpec::with_json(qvapi_post(http, "/faxtags/lookup"),
                                           Json{{"fax_ids", Json::array()}});
        benchmark::DoNotOptimize(send_authorized(std::move(*tags)));
    }
}
BENCHMARK(BM_FaxHistoryNetworkOnly)->Unit(benchmark::kMillisecond);

// The eight list replies, fetched once, so the benchmarks below time the core's own work.
std::vector<std::pair<std::string, std::string>> list_bodies(World& w) {
    const auto& http = w.state->http;
    const std::string base = http->fax_api_base_url();
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const auto& m : w.mailboxes) {
        for (const char* dir : {"inbound", "outbound"}) {
            auto r = send_authorized(
                skyswitch::skyswitch_get(http, skyswitch::fax_list_url(base, m, dir, 1)));
            // The direction travels with the body because the merger takes it as a separate
            // argument of add_list.
            bodies.emplace_back(dir, r->body);
        }
    }
    return bodies;
}

// The core share: parsing the eight replies, merging, formatting every row and sorting.
void BM_FaxHistoryCoreOnly(benchmark::State& s) {
    const auto bodies = list_bodies(world());
    for (auto _ : s) {
        // A new merger for each round: one kept from the round before would already know these
        // faxes and would time duplicates instead of a merge.
        skyswitch::HistoryMerger merger({});
        for (const auto& [dir, body] : bodies) merger.add_list(Json::parse(body), dir);
        auto rows = merger.take_sorted();
        benchmark::DoNotOptimize(
            json_text(skyswitch::fax_history_json({std::move(rows), 1, std::nullopt})));
    }
}
BENCHMARK(BM_FaxHistoryCoreOnly)->Unit(benchmark::kMillisecond);

// Parts of the core share, for the profile: reading the eight replies alone, and the answer
// (rows to JSON to text) alone.
void BM_FaxHistoryParseOnly(benchmark::State& s) {
    auto bodies = list_bodies(world());
    for (auto _ : s) {
        for (const auto& [dir, body] : bodies) benchmark::DoNotOptimize(Json::parse(body));
    }
}
BENCHMARK(BM_FaxHistoryParseOnly)->Unit(benchmark::kMillisecond);

// Merging and sorting happen once, before the loop. The rows are passed without a move, unlike in
// BM_FaxHistoryCoreOnly, because the next round needs them again.
void BM_FaxHistoryAnswerOnly(benchmark::State& s) {
    auto bodies = list_bodies(world());
    skyswitch::HistoryMerger merger({});
    for (const auto& [dir, body] : bodies) merger.add_list(Json::parse(body), dir);
    const auto rows = merger.take_sorted();
    for (auto _ : s) {
        benchmark::DoNotOptimize(json_text(skyswitch::fax_history_json({rows, 1, std::nullopt})));
    }
}
BENCHMARK(BM_FaxHistoryAnswerOnly)->Unit(benchmark::kMillisecond);

void BM_FaxPdf5MbThroughCommand(benchmark::State& s) {
    auto& w = world();
    const CommandDef* pdf = nullptr;
    for (const auto& def : command_table()) {
        if (def.name == "get_fax_pdf") pdf = &def;
    }
    // The fixed seed gives the same bytes on each run, so results can be compared. The body ends
    // at 5 x 1024 x 1024 = 5,242,880 bytes, which base64 turns into 6,990,508 characters.
    std::string big = "%PDF-1.4\n";
    std::mt19937 rng(7);
    while (big.size() < 5 * 1024 * 1024) big += static_cast<char>(rng());
    // The stand-in's own documents are small: answer every PDF request with the 5 MB one.
    w.fax.set_override(standins::fax::kPdf, standins::Scripted::reply(200, big, "application/pdf"));
    // Only the application state is filled in; the second member, the sidecar handle, stays null,
    // so this context suits commands that work without a sidecar.
    const CommandContext ctx{w.state, nullptr, nullptr};
    for (auto _ : s) {
        auto result = pdf->run(Json{{"fax_id", w.big_fax_id}}, ctx);
        // Writing the result out as text is part of what is timed, since the header counts it as
        // part of the command edge.
        benchmark::DoNotOptimize(result->dump());
    }
}
BENCHMARK(BM_FaxPdf5MbThroughCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
