// The address book at the size of a large pharmacy's: the whole list for the address-book dialog
// (10,000 contacts, answer serialised as the sidecar sends it) and the names beside one page of
// fax history (500 numbers in the page's forms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "address_book/address_book.h"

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
        std::string answer = Json{{"contacts", b.book->contacts()}}.dump();
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_GetContacts10k)->Unit(benchmark::kMillisecond);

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
