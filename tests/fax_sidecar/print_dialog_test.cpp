// The print dialog on a real display (the black-box run provides one under Xvfb; elsewhere these
// tests skip): print_file answers once the dialog is up, and what is chosen there is printed on
// a real CUPS queue.
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "cups_queue.h"
#include "receiver_fixture.h"
#include "standins/fax_documents.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrintDialogTest : public FaxServiceFixture {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
        if (!CupsQueue::available()) GTEST_SKIP() << "CUPS is not installed";
        queue_ = std::make_unique<CupsQueue>();
        write_device_config({{"printer_name", queue_->name()}});
        doc_ = dir_.path() / "label.pdf";
        std::ofstream(doc_, std::ios::binary) << standins::make_fax_pdf(1, "a label");
        sc_ = start_sidecar({{"FAX_SIDECAR_PRINT_RECORD", ""},
                             {"CUPS_SERVER", queue_->socket()},
                             {"DISPLAY", std::getenv("DISPLAY")},
                             {"NO_AT_BRIDGE", "1"}});
    }
    std::unique_ptr<CupsQueue> queue_;
    fs::path doc_;
    std::unique_ptr<SidecarProcess> sc_;
};

TEST_F(PrintDialogTest, TheChoiceMadeInTheDialogIsPrinted) {
    Json shown = sc_->call("print_file", {{"path", doc_.string()}, {"show_dialog", true}});
    ASSERT_EQ(shown["ok"], true) << shown;
    EXPECT_TRUE(queue_->wait_for_jobs(1, 0ms).empty()) << "nothing prints before the user chooses";

    EXPECT_EQ(sc_->call("debug.answer_print_dialog", {{"print", true}})["answered"], true);
    auto jobs = queue_->wait_for_jobs(1, 20s);
    ASSERT_EQ(jobs.size(), 1u) << "the queue received no job";
    std::ifstream in(jobs[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 8), "%PDF-1.4");
}

TEST_F(PrintDialogTest, CancellingTheDialogPrintsNothing) {
    ASSERT_EQ(sc_->call("print_file", {{"path", doc_.string()}, {"show_dialog", true}})["ok"],
              true);
    EXPECT_EQ(sc_->call("debug.answer_print_dialog", {{"print", false}})["answered"], true);
    EXPECT_EQ(sc_->call("debug.answer_print_dialog", {{"print", true}})["answered"], false)
        << "no dialog is open any more";
    // Something printed after this one proves the queue is working and the cancel sent nothing.
    ASSERT_EQ(sc_->call("print_file", {{"path", doc_.string()}})["ok"], true);
    EXPECT_EQ(queue_->wait_for_jobs(1, 20s).size(), 1u);
    EXPECT_EQ(queue_->wait_for_jobs(2, 200ms).size(), 1u);
}

// The copy the dialog prints from is ours to delete, whether the user prints, cancels or opens
// another dialog over it.
TEST_F(PrintDialogTest, NoCopyOfTheDocumentStaysBehindTheDialog) {
    const fs::path tmp = sandbox().app_dir() / "sidecar" / "tmp";
    const auto copies = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
            found.push_back(it->path());
        }
        return found;
    };
    const Json dialog = {{"path", doc_.string()}, {"show_dialog", true}};
    ASSERT_EQ(sc_->call("print_file", dialog)["ok"], true);
    ASSERT_EQ(copies().size(), 1u) << "the dialog prints from a copy";
    EXPECT_EQ(sc_->call("debug.answer_print_dialog", {{"print", false}})["answered"], true);
    EXPECT_EQ(sc_->call("print_file", {{"path", doc_.string()}})["ok"], true);
    EXPECT_EQ(copies(), std::vector<fs::path>{}) << "cancelled";

    ASSERT_EQ(sc_->call("print_file", dialog)["ok"], true);
    ASSERT_EQ(sc_->call("print_file", dialog)["ok"], true);  // closes the first one
    EXPECT_EQ(sc_->call("debug.answer_print_dialog", {{"print", true}})["answered"], true);
    ASSERT_EQ(queue_->wait_for_jobs(2, 20s).size(), 2u);
    // The printing thread lets go of its copy just after CUPS has the job.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!copies().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(copies(), std::vector<fs::path>{}) << "printed, or closed by the next dialog";
}

}  // namespace
}  // namespace quorvel::testing
