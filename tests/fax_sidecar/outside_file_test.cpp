// Files from outside, in-process: the file judged is the file the descriptor holds, whatever its
// name leads to afterwards, and a read that does not come back holds no method.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "documents/bounded_reads.h"
#include "documents/document_kind.h"
#include "documents/outside_file.h"
#include "documents/picture.h"
#include "standins/standin_server.h"
#include "support/sandbox.h"
#include "test_pictures.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using fax_sidecar::OutsideProblem;

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(OutsideFile, TheDescriptorDecidesWhateverTheNameLedTo) {
    TempDir dir;
    const fs::path own = dir.path() / "app";
    write_file(own / "store.sqlite3", "%PDF-ours");
    write_file(own / "tmp" / "scan.pdf", "%PDF-scan");
    write_file(dir.path() / "docs" / "letter.pdf", "%PDF-letter");
    fax_sidecar::OwnFiles ours{{own}, {own / "tmp"}, {}};

    // A folder that held the user's letter when its name was looked at, swapped for a link into
    // our folder before the open: what is opened is ours, and refused as such.
    const fs::path docs = dir.path() / "docs";
    fs::rename(docs, dir.path() / "docs.old");
    fs::create_directory_symlink(own, docs);
    write_file(own / "letter.pdf", "%PDF-ours too");
    auto swapped = fax_sidecar::read_outside_file(docs / "letter.pdf", 1024, ours);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().problem, OutsideProblem::OwnFile);

    fs::create_hard_link(own / "store.sqlite3", dir.path() / "store.pdf");
    fs::create_hard_link(own / "tmp" / "scan.pdf", dir.path() / "scan.pdf");
    struct Case {
        fs::path path;
        std::uintmax_t max;
        std::optional<OutsideProblem> problem;  // none: read
    };
    const Case cases[] = {
        {dir.path() / "store.pdf", 1024, OutsideProblem::OwnFile},
        {dir.path() / "scan.pdf", 1024, std::nullopt},  // the folder open to the page
        {dir.path() / "docs.old" / "letter.pdf", 1024, std::nullopt},
        {dir.path() / "docs.old" / "letter.pdf", 10, OutsideProblem::TooLarge},
        {dir.path() / "docs.old", 1024, OutsideProblem::NotPlainFile},
        {dir.path() / "missing.pdf", 1024, OutsideProblem::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto read = fax_sidecar::read_outside_file(c.path, c.max, ours);
        ASSERT_EQ(read.has_value(), !c.problem);
        if (c.problem) {
            EXPECT_EQ(read.error().problem, *c.problem);
        }
    }

    // Read once: a TIFF swapped for a FIFO after it was read is drawn from what was read.
    const fs::path tiff = dir.path() / "page.tif";
    write_file(tiff, white_tiff(300, 400));
    auto page = fax_sidecar::read_outside_file(tiff, 1 << 20, ours);
    ASSERT_TRUE(page);
    fs::remove(tiff);
    ASSERT_EQ(::mkfifo(tiff.c_str(), 0600), 0);
    auto png = fax_sidecar::picture_first_page_png(page->bytes, fax_sidecar::DocumentKind::Tiff);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->substr(0, 4), "\x89PNG");
    auto fifo = fax_sidecar::read_outside_file(tiff, 1 << 20, ours);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().problem, OutsideProblem::NotPlainFile);
}

TEST(BoundedReads, AReadThatDoesNotComeBackHoldsOnlyItsOwnThread) {
    fax_sidecar::BoundedReads reads(2);
    auto gate = std::make_shared<standins::Gate>();
    auto started = std::make_shared<std::atomic<int>>(0);
    auto stuck = [gate, started] {
        ++*started;
        gate->wait();
        return 1;
    };
    // Both threads held: each caller gets its answer after its own wait, not the read's. (A read
    // its caller gave up on before a thread took it up never runs: then it is tried again.)
    while (*started < 2) {
        EXPECT_EQ(reads.run<int>(stuck, std::chrono::milliseconds(20)), std::nullopt);
    }
    // With every thread held, a read is refused at once, however long it would have waited.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(reads.run<int>([] { return 2; }, std::chrono::hours(1)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
    gate->open();
    // Once the stuck reads end, their threads serve again.
    std::optional<int> served;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!served && std::chrono::steady_clock::now() < give_up) {
        served = reads.run<int>([] { return 3; }, std::chrono::seconds(5));
        if (!served) std::this_thread::yield();
    }
    EXPECT_EQ(served, 3);
}

}  // namespace
}  // namespace quorvel::testing
