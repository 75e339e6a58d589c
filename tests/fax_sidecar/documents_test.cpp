// Fax documents: saving a fax in each format, printing and opening a history row's remote PDF,
// and reading files for previews.
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "common/base64.h"
#include "receiver_fixture.h"
#include "standins/fax_documents.h"
#include "test_pictures.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
namespace fax = standins::fax;

class DocumentsTest : public FaxServiceFixture {
  protected:
    void SetUp() override {
        write_device_config({{"printer_name", "Back Office"}});
        // A Global file of its own, so the machine key's place is in the sandbox too.
        fs::create_directories(sandbox().global_dir());
        // The folder has to exist first, as ofstream creates no directories. The temporary stream
        // closes at the end of this statement, so the empty JSON object is on disk before the
        // sidecar starts.
        std::ofstream(sandbox().global_config()) << "{}";
        fax_id_ = fax_.place_inbound_fax(kFaxUser, "5555550199", 3);
        pdf_url_ = fax_.base_url() + "/users/" + kFaxUser + "/faxes/" + fax_id_ + "/pdf";
        sc_ = start_sidecar();
    }
    std::string fax_id_;
    std::string pdf_url_;
    // Held by pointer so that a test can stop this process and start another with a different
    // environment.
    std::unique_ptr<SidecarProcess> sc_;
};

// Spaces and slashes in the suggested name become underscores while dots stay: "Fax for ../../Dr.
// A" turns into "Fax_for_.._.._Dr._A". With no separator left, the ".." parts are plain text and
// the file stays inside save_dir.
TEST_F(DocumentsTest, DownloadFaxWritesEachFormatUnderASafeName) {
    fs::path out = dir_.path() / "exports";
    struct Case {
        const char* format;
        std::vector<std::string> names;
    };
    // "TIFF" in capitals shows that the format's case does not matter, and it gives the extension
    // .tif. PDF and TIFF put all three pages in one file; JPEG holds one picture, so each page
    // gets a file numbered from 1.
    const std::vector<Case> cases = {
        {"pdf", {"Fax_for_.._.._Dr._A.pdf"}},
        {"TIFF", {"Fax_for_.._.._Dr._A.tif"}},
        {"jpg",
         {"Fax_for_.._.._Dr._A_page1.jpg", "Fax_for_.._.._Dr._A_page2.jpg",
          "Fax_for_.._.._Dr._A_page3.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Json r = sc_->call("download_fax", {{"fax_id", fax_id_},
                                            {"pdf_url", pdf_url_},
                                            {"format", c.format},
                                            {"save_dir", out.string()},
                                            {"filename", "Fax for ../../Dr. A"}});
        ASSERT_EQ(r["ok"], true) << r;
        // The loop below runs over the expected names only, so this count is what catches an extra
        // file in the reply.
        ASSERT_EQ(r["paths"].size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(r["paths"][i], (out / c.names[i]).string());
        }
    }
    EXPECT_NE(run_tool({"pdfinfo", (out / "Fax_for_.._.._Dr._A.pdf").string()})
                  .find("Pages:           3"),
              std::string::npos);
    // tiffinfo prints the page index counted from 0, then the total, so "2-3" is the last of three
    // pages and proves that the file holds them all.
    std::string tiff = run_tool({"tiffinfo", (out / "Fax_for_.._.._Dr._A.tif").string()});
    EXPECT_NE(tiff.find("Page Number: 2-3"), std::string::npos) << tiff;
    // A JPEG starts with these three bytes, so the page is checked as a real picture and not just
    // by its extension.
    EXPECT_EQ(file_bytes(out / "Fax_for_.._.._Dr._A_page3.jpg").substr(0, 3), "\xFF\xD8\xFF");

    // Saving again never replaces the first file.
    Json again = sc_->call("download_fax", {{"fax_id", fax_id_},
                                            {"pdf_url", ""},
                                            {"format", "pdf"},
                                            {"save_dir", out.string()},
                                            {"filename", "Fax for ../../Dr. A.pdf"}});
    // The suggested name already ended in .pdf and the ending is not doubled; the "_2" goes before
    // it. The empty pdf_url in this call leaves only the fax id to find the document by.
    EXPECT_EQ(again["path"], (out / "Fax_for_.._.._Dr._A_2.pdf").string());

    // An empty save_dir selects the sidecar's own tmp folder. That folder matters later: it is the
    // one place under the sidecar's directory whose documents may be read and printed.
    Json print_copy = sc_->call("download_fax", {{"fax_id", fax_id_},
                                                 {"pdf_url", pdf_url_},
                                                 {"format", "pdf"},
                                                 {"save_dir", ""},
                                                 {"filename", "print_" + fax_id_}});
    EXPECT_EQ(fs::path(print_copy["path"].get<std::string>()).parent_path(),
              sandbox().app_dir() / "sidecar" / "tmp");
}

TEST_F(DocumentsTest, TheTokenGoesOnlyToTheFaxService) {
    // The path has the same shape as a real fax PDF address, so only the host and port can give it
    // away.
    const std::string elsewhere = "http://127.0.0.2:9/users/x/faxes/1/pdf";
    Json r = sc_->call("download_fax", {{"fax_id", "1"},
                                        {"pdf_url", elsewhere},
                                        {"format", "pdf"},
                                        {"save_dir", dir_.path().string()},
                                        {"filename", "x"}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "the address is not on the fax service");
    // open_file refuses by failing the call itself, hence call_error, whereas download_fax and
    // print_file answer normally with an error field.
    EXPECT_NE(sc_->call_error("open_file", {{"path", elsewhere}}).find("not links"),
              std::string::npos);
    EXPECT_EQ(sc_->call("print_file", {{"path", elsewhere}})["error"],
              "the address is not on the fax service");
    EXPECT_EQ(sc_->call("print_file", {{"path", "relative/file.pdf"}})["error"],
              "nothing to print at \"relative/file.pdf\"");
}

TEST_F(DocumentsTest, ARemotePdfIsFetchedThenPrintedOrOpenedLocally) {
    Json printed = sc_->call("print_file", {{"path", pdf_url_}});
    ASSERT_EQ(printed["ok"], true) << printed;
    // The print record holds one JSON object per line, and the first line is the job just printed.
    std::ifstream record(print_record());
    std::string line;
    std::getline(record, line);
    Json job = Json::parse(line);
    // The printer comes from the device config written in SetUp; the call itself names none.
    EXPECT_EQ(job["printer"], "Back Office");
    fs::path local = job["file"].get<std::string>();
    EXPECT_EQ(local.parent_path(), sandbox().app_dir() / "sidecar" / "tmp");
    EXPECT_EQ(file_bytes(local).substr(0, 4), "%PDF");
    // rfind with position 0 can match only at the start, so a result of 0 means the header begins
    // with "Bearer ". This is the counterpart of the refusals above: the service's own address
    // does get the token.
    EXPECT_EQ(fax_.requests_to(fax::kPdf).back().header("Authorization").rfind("Bearer ", 0), 0u);

    EXPECT_EQ(sc_->call("open_file", {{"path", pdf_url_}})["opened"], true);

    // The print dialog needs a display; without one the user hears why, and nothing prints.
    Json dialog = sc_->call("print_file", {{"path", local.string()}, {"show_dialog", true}});
    EXPECT_EQ(dialog["ok"], false);
    EXPECT_EQ(dialog["error"], "no display is available for the print dialog");
}

TEST_F(DocumentsTest, ReadFileAnswersTiffAsThePngOfItsFirstPage) {
    fs::path out = dir_.path() / "exports";
    Json tiff = sc_->call("download_fax", {{"fax_id", fax_id_},
                                           {"pdf_url", pdf_url_},
                                           {"format", "tiff"},
                                           {"save_dir", out.string()},
                                           {"filename", "t"}});
    Json read = sc_->call("read_file", {{"path", tiff["path"]}});
    EXPECT_EQ(read["mime"], "image/png");
    auto png = base64_decode(read["data"].get<std::string>());
    // Decoding can fail, and the result is dereferenced next, so the test has to stop here if
    // there is no value.
    ASSERT_TRUE(png);
    // The hex escape ends after 89 because P is not a hex digit; these are the first four bytes of
    // the PNG signature.
    EXPECT_EQ(png->substr(0, 4), "\x89PNG");

    Json pdf = sc_->call("download_fax", {{"fax_id", fax_id_},
                                          {"pdf_url", pdf_url_},
                                          {"format", "pdf"},
                                          {"save_dir", out.string()},
                                          {"filename", "p"}});
    read = sc_->call("read_file", {{"path", pdf["path"]}});
    // Unlike the TIFF, a PDF comes back in its own format with its own bytes.
    EXPECT_EQ(read["mime"], "application/pdf");
    EXPECT_EQ(base64_decode(read["data"].get<std::string>())->substr(0, 4), "%PDF");
    EXPECT_EQ(sc_->call("read_file", {{"path", (out / "missing.pdf").string()}})["error"],
              "no such file: " + (out / "missing.pdf").string());
}

TEST_F(DocumentsTest, ADownloadThatOutlastsItsCallEndsUnansweredAndSavesNothing) {
    // The call's share of the core's time-out, cut to a few hundred milliseconds.
    sc_.reset();
    // The old process was stopped first because an assignment alone would start the new one before
    // destroying the old, leaving two sidecars on one sandbox.
    sc_ = start_sidecar({{"FAX_SIDECAR_CALL_BUDGET_MS", "300"}});
    auto gate = std::make_shared<standins::Gate>();
    fax_.script(fax::kPdf, standins::Scripted::hold(gate));
    const fs::path out = dir_.path() / "slow";
    Json r = sc_->call("download_fax", {{"fax_id", fax_id_},
                                        {"pdf_url", pdf_url_},
                                        {"format", "pdf"},
                                        {"save_dir", out.string()},
                                        {"filename", "late"}});
    // The whole reply is compared, so a path slipped in beside the error would fail too.
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", "the fax service did not answer in time"}}));
    gate->open();
    // Answered now, the download is long given up: the next call is served, nothing was saved.
    EXPECT_EQ(sc_->call("download_fax", {{"fax_id", fax_id_},
                                         {"pdf_url", pdf_url_},
                                         {"format", "pdf"},
                                         {"save_dir", (dir_.path() / "next").string()},
                                         {"filename", "next"}})["ok"],
              true);
    // The second download used the folder "next", so only the abandoned one could have created
    // this folder. Checking after that call has been served also gives a late save time to show
    // itself.
    EXPECT_FALSE(fs::exists(out));
}

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST_F(DocumentsTest, OnlyDocumentsOutsideTheProgramsOwnFilesAreReadOrPrinted) {
    const fs::path app = sandbox().app_dir();
    const fs::path docs = dir_.path() / "docs";
    const std::string pdf = "%PDF-1.4\n";
    // Own files written as PDFs, so only where they lie can refuse them.
    write_file(sandbox().global_dir() / "machine.key", pdf + "key");
    write_file(sandbox().global_config().string() + ".corrupt-20260101-000000", pdf);
    write_file(sandbox().device_config().parent_path() / "notes.pdf", pdf);
    write_file(app / "sidecar" / "kept.pdf", pdf);
    write_file(app / "logs" / "old.pdf", pdf);
    write_file(app / "sidecar" / "tmp" / "scan.pdf", standins::make_fax_pdf(1, "scan"));
    write_file(docs / "letter.pdf", "Dear pharmacist");  // named as a PDF, it is text
    write_file(docs / "scan.dat", standins::make_fax_pdf(1, "named oddly"));
    fs::create_symlink(sandbox().global_dir() / "machine.key", docs / "key.pdf");
    fs::create_symlink("/etc/passwd", docs / "passwd.pdf");
    // Another name for the very file is the file: a hard link outside our folders (in /tmp, where
    // anyone may make one) and a folder link that leads into them.
    fs::create_hard_link(app / "sidecar" / "kept.pdf", docs / "linked.pdf");
    fs::create_hard_link(sandbox().device_config(), docs / "device.pdf");
    fs::create_directory_symlink(app / "sidecar", docs / "folder");

    const std::string own = " is one of Quorvel's own files";
    const std::string not_document = " is not a PDF or a JPEG, PNG or TIFF picture";
    struct Case {
        fs::path path;
        std::string refusal;  // empty: read and printed
    };
    const Case cases[] = {
        {"/etc/passwd", not_document},
        {sandbox().device_config(), own},
        {sandbox().global_config(), own},
        {sandbox().global_dir() / "machine.key", own},
        {sandbox().global_config().string() + ".corrupt-20260101-000000", own},
        {sandbox().device_config().parent_path() / "notes.pdf", own},
        {app / "sidecar" / "kept.pdf", own},
        {app / "sidecar" / "address_book.sqlite3", own},
        {sandbox().log_file(), own},
        {app / "logs" / "old.pdf", own},
        {docs / ".." / "global" / "machine.key", own},
        {app / "sidecar" / "tmp" / ".." / "kept.pdf", own},
        {docs / "key.pdf", own},
        {docs / "linked.pdf", own},
        {docs / "device.pdf", own},
        {docs / "folder" / "kept.pdf", own},
        {docs / "passwd.pdf", not_document},
        {docs / "letter.pdf", not_document},
        {app / "sidecar" / "tmp" / "scan.pdf", ""},
        {docs / "scan.dat", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Json read = sc_->call("read_file", {{"path", c.path.string()}});
        Json printed = sc_->call("print_file", {{"path", c.path.string()}});
        if (c.refusal.empty()) {
            EXPECT_EQ(read["mime"], "application/pdf") << read;
            EXPECT_EQ(base64_decode(read["data"].get<std::string>())->substr(0, 5), "%PDF-");
            EXPECT_EQ(printed["ok"], true) << printed;
        } else {
            EXPECT_EQ(read["data"], "");
            EXPECT_EQ(read["error"], c.path.string() + c.refusal);
            EXPECT_EQ(printed, (Json{{"ok", false}, {"error", c.path.string() + c.refusal}}));
        }
    }
    // Printed: the two documents, each under its real name, from copies of what was checked
    // that are gone once CUPS has them.
    std::ifstream record(print_record());
    std::vector<std::string> titles;
    for (std::string line; std::getline(record, line);) {
        Json job = Json::parse(line);
        titles.push_back(job["title"].get<std::string>());
        const fs::path copy = job["file"].get<std::string>();
        EXPECT_EQ(copy.parent_path(), app / "sidecar" / "tmp");
        EXPECT_FALSE(fs::exists(copy)) << copy;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"scan.pdf", "scan.dat"}));
}

TEST_F(DocumentsTest, PrintAndReadTakeOnlyWholeDocumentsWithinBounds) {
    const fs::path docs = dir_.path() / "docs";
    write_sparse_pdf(docs / "huge.pdf", 4ull << 30);  // 4 GiB, 4 KiB on disk
    write_file(docs / "broken.pdf", "%PDF-1.4\nnothing after the first line\n");
    write_file(docs / "big.tif", white_tiff(20000, 20000));
    write_file(docs / "big.png", png_claiming(20000, 20000));
    write_file(docs / "page.tif", white_tiff(1728, 2200, 2));
    write_file(docs / "thumb.png", standins::make_thumbnail_png(1));
    EXPECT_LT(fs::file_size(docs / "big.tif"), 1'000'000u);
    const std::string too_many =
        "the picture is 20000 x 20000 pixels, more than a fax page can carry (at most 40 "
        "million pixels, and 32767 on a side)";
    struct Case {
        const char* name;
        std::string read_error;   // empty: read
        std::string print_error;  // empty: printed
    };
    const std::string huge = (docs / "huge.pdf").string();
    const Case cases[] = {
        {"huge.pdf", huge + " is larger than 64 MiB", huge + " is larger than 64 MiB"},
        {"broken.pdf", "",
         (docs / "broken.pdf").string() + " cannot be printed: the PDF cannot be read"},
        {"big.tif", "big.tif: " + too_many,
         (docs / "big.tif").string() + " cannot be printed: " + too_many},
        {"big.png", "big.png: " + too_many,
         (docs / "big.png").string() + " cannot be printed: " + too_many},
        {"page.tif", "", ""},
        {"thumb.png", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (docs / c.name).string();
        Json read = sc_->call("read_file", {{"path", path}});
        if (c.read_error.empty()) {
            EXPECT_NE(read["data"], "") << read;
        } else {
            EXPECT_EQ(read["error"], c.read_error);
        }
        Json printed = sc_->call("print_file", {{"path", path}});
        if (c.print_error.empty()) {
            EXPECT_EQ(printed["ok"], true) << printed;
        } else {
            EXPECT_EQ(printed["ok"], false);
            // The reader's own words may follow.
            EXPECT_EQ(printed["error"].get<std::string>().substr(0, c.print_error.size()),
                      c.print_error);
        }
    }
}

TEST_F(DocumentsTest, AFifoIsAnsweredAtOnceAndHoldsNoWorker) {
    const fs::path docs = dir_.path() / "docs";
    fs::create_directories(docs);
    // More of them than the sidecar has workers: none may sit waiting for a writer.
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 24; ++i) {
        const fs::path fifo = docs / fmt::format("pipe{}.tif", i);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ids.push_back(
            sc_->send(i % 2 == 0 ? "read_file" : "print_file", {{"path", fifo.string()}}));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto answer = sc_->answer(ids[i], std::chrono::seconds(5));
        ASSERT_TRUE(answer) << "call " << i << " still waits";
        const std::string fifo = (docs / fmt::format("pipe{}.tif", i)).string();
        EXPECT_EQ((*answer)["result"]["error"],
                  i % 2 == 0 ? "no such file: " + fifo : "nothing to print at \"" + fifo + "\"");
    }
    write_file(docs / "page.tif", white_tiff(200, 300));
    EXPECT_EQ(sc_->call("read_file", {{"path", (docs / "page.tif").string()}})["mime"],
              "image/png");
}

}  // namespace
}  // namespace quorvel::testing
