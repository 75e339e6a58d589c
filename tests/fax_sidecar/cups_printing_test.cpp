// Printing through a real CUPS scheduler: a received fax printed when "print_faxes" is on, and
// print_file to the chosen and to the default queue. The queue records what it is sent.
#include <fstream>

#include "cups_queue.h"
#include "receiver_fixture.h"
#include "standins/fax_documents.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CupsPrintingTest : public FaxServiceFixture {
  protected:
    void SetUp() override {
        if (!CupsQueue::available()) GTEST_SKIP() << "CUPS is not installed";
        queue_ = std::make_unique<CupsQueue>();
    }
    std::unique_ptr<SidecarProcess> start_printing_sidecar() {
        return start_sidecar({{"FAX_SIDECAR_PRINT_RECORD", ""}, {"CUPS_SERVER", queue_->socket()}});
    }
    std::unique_ptr<CupsQueue> queue_;
};

TEST_F(CupsPrintingTest, AReceivedFaxIsPrintedOnTheChosenQueue) {
    write_device_config({{"print_faxes", "Yes"}, {"printer_name", queue_->name()}});
    auto sc = start_printing_sidecar();
    fax_.place_inbound_fax(kFaxUser, "5555550199", 2);
    auto events = poll_once(*sc);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "receiver_pass_complete") << events.back();
    auto saved = saved_files();
    ASSERT_EQ(saved.size(), 1u);

    auto jobs = queue_->wait_for_jobs(1, 20s);
    ASSERT_EQ(jobs.size(), 1u) << "the queue received no job";
    EXPECT_EQ(file_bytes(jobs[0]), file_bytes(save_dir() / saved[0])) << "the saved fax, unchanged";
}

TEST_F(CupsPrintingTest, PrintFileGoesToTheConfiguredOrTheDefaultQueue) {
    write_device_config({{"printer_name", queue_->name()}});
    fs::path doc = dir_.path() / "letter.pdf";
    {
        auto sc = start_printing_sidecar();
        Json listed = sc->call("list_printers");
        EXPECT_NE(listed.dump().find(queue_->name()), std::string::npos) << listed;
        // The queue records bytes; the sidecar itself first checks the PDF opens.
        std::ofstream(doc, std::ios::binary) << standins::make_fax_pdf(1, "letter");
        Json printed = sc->call("print_file", {{"path", doc.string()}});
        EXPECT_EQ(printed["ok"], true) << printed;
    }
    write_device_config({{"printer_name", ""}});
    auto sc = start_printing_sidecar();
    EXPECT_EQ(sc->call("print_file", {{"path", doc.string()}})["ok"], true);

    auto jobs = queue_->wait_for_jobs(2, 20s);
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& j : jobs) EXPECT_EQ(file_bytes(j), file_bytes(doc));
}

}  // namespace
}  // namespace quorvel::testing
