// The address book at the size of a large pharmacy's: the whole list for the address-book dialog
// (10,000 contacts, answer written as the sidecar writes its line) beside its floor, the sqlite3
// tool running the same two queries on the same file with JSON output; and the names beside one
// page of fax history (500 numbers in the page's forms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "address_book/address_book.h"
#include "sidecar/protocol.h"

namespace {

using quorvel::Json;
using quorvel::fax_sidecar::AddressBook;
namespace fs = std::filesystem;

struct Book {
    fs::path dir;
    std::unique_ptr<AddressBook> book;

    explicit Book(int contacts) {
        dir = fs::temp_directory_path() / fmt::format("bench_address_book_{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        book = std::move(*AddressBook::open(dir / "address_book.sqlite3"));
        std::vector<Json> records;
        for (int i = 0; i < contacts; ++i) {
            records.push_back(
                Json{{"name", fmt::format("Contact {:05}", i)},
                     {"fax", fmt::format("(405) {:03}-{:04}", 100 + i / 10000, i % 10000)},
                     {"company", fmt::format("Clinic {}", i % 300)},
                     {"notes", "front desk"},
                     {"groups", i % 3 == 0 ? Json{"Referring", "Priority"} : Json::array()},
                     {"email", fmt::format("c{}@example.test", i)}});
        }
        book->import(records);
    }
    ~Book() {
        book.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_GetContacts10k(benchmark::State& state) {
    Book b(10000);
    for (auto _ : state) {
        // As get_contacts answers: the list's text written from the rows, then the line.
        std::string result = R"({"contacts":)";
        b.book->append_contacts_json(result);
        result += '}';
        auto line = quorvel::write_rpc_result_text(1, result);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_GetContacts10k)->Unit(benchmark::kMillisecond);

extern "C" char** environ;

// The same two queries through the sqlite3 tool, JSON out: process start, reading and writing.
void BM_GetContacts10kSqliteToolFloor(benchmark::State& state) {
    Book b(10000);
    const std::string db = (b.dir / "address_book.sqlite3").string();
    const std::string sql =
        "SELECT contact_id, name FROM contact_groups ORDER BY contact_id, position;"
        "SELECT id, name, fax, company, notes, custom_cover_sheet, custom_cover_sheet_attn, "
        "custom_cover_sheet_note, extra FROM contacts ORDER BY name COLLATE NOCASE, id;";
    std::vector<std::string> args = {"sqlite3", "-readonly", "-json", db, sql};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sqlite3", &io, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("the sqlite3 tool is not installed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&io);
}
BENCHMARK(BM_GetContacts10kSqliteToolFloor)->Unit(benchmark::kMillisecond);

void BM_Enrich500Numbers(benchmark::State& state) {
    Book b(10000);
    std::vector<std::string> phones;
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        int n = static_cast<int>(rng() % 20000);  // about half are in the book
        phones.push_back(i % 2 == 0
                             ? fmt::format("405{:03}{:04}", 100 + n / 10000, n % 10000)
                             : fmt::format("+1 (405) {:03}-{:04}", 100 + n / 10000, n % 10000));
    }
    for (auto _ : state) {
        Json e = b.book->enrich(phones);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_Enrich500Numbers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
