/*
 * Prints a file through CUPS, or records the job in a text file under test hooks. A real job goes
 * from choosing the queue, through collecting the options saved for it, to submitting the file.
 * Either way success is a positive job number and failure is a message.
 */
#include "system/file_printer.h"

#include <cups/cups.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/json.h"

namespace quorvel::fax_sidecar {

namespace {

class CupsPrinter final : public FilePrinter {
  public:
    tl::expected<int, std::string> print(const std::filesystem::path& file,
                                         const std::string& printer, const std::string& title,
                                         int copies) override {
        std::string queue = printer;
        if (queue.empty()) {
            const char* def = cupsGetDefault2(CUPS_HTTP_DEFAULT);
            if (def == nullptr) return tl::unexpected(std::string("no default printer is set"));
            queue = def;
        }
        std::string instance;
        // A CUPS destination may name an instance: "office/draft" splits into queue "office" and
        // instance "draft". The instance only selects saved options, as the job itself is sent to
        // the plain queue.
        if (auto slash = queue.find('/'); slash != std::string::npos) {
            instance = queue.substr(slash + 1);
            queue.resize(slash);
        }
        cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(),
                                             instance.empty() ? nullptr : instance.c_str());
        int num_options = 0;
        cups_option_t* options = nullptr;
        // An unknown destination is no error yet; the job is submitted without saved options and
        // CUPS reports the failure.
        if (dest != nullptr) {
            for (int i = 0; i < dest->num_options; ++i) {
                // cupsPrintFile applies only the options passed to it, so the saved ones are
                // copied over. cupsAddOption keeps its own copies, which lets the destination be
                // freed before printing.
                num_options = cupsAddOption(dest->options[i].name, dest->options[i].value,
                                            num_options, &options);
            }
            cupsFreeDests(1, dest);
        }
        // Comes after the saved options because adding an existing name replaces its value: a
        // request for 3 overrides a saved count.
        if (copies > 1) {
            num_options =
                cupsAddOption("copies", std::to_string(copies).c_str(), num_options, &options);
        }
        int job = cupsPrintFile(queue.c_str(), file.c_str(), title.c_str(), num_options, options);
        cupsFreeOptions(num_options, options);
        // CUPS job ids start at 1; 0 means the job was not accepted.
        if (job == 0) {
            const char* why = cupsLastErrorString();
            return tl::unexpected(fmt::format("printing to {} failed: {}", queue,
                                              why != nullptr ? why : "CUPS error"));
        }
        return job;
    }
};

class RecordingPrinter final : public FilePrinter {
  public:
    explicit RecordingPrinter(std::string record) : record_(std::move(record)) {}
    tl::expected<int, std::string> print(const std::filesystem::path& file,
                                         const std::string& printer, const std::string& title,
                                         int copies) override {
        // Held over both the write and the counter, so lines from parallel calls do not mix and
        // job numbers follow the order of the lines.
        std::lock_guard guard(lock_);
        std::ofstream out(record_, std::ios::app);
        out << json_text(Json{{"file", file.string()},
                              {"printer", printer},
                              {"title", title},
                              {"copies", copies}})
            << "\n";
        // Counts up before returning, so the first job is 1 and never looks like the 0 CUPS uses
        // for failure.
        return ++jobs_;
    }

  private:
    std::mutex lock_;
    std::string record_;
    int jobs_ = 0;
};

}  // namespace

std::unique_ptr<FilePrinter> FilePrinter::create(bool test_hooks) {
    const char* record = std::getenv("FAX_SIDECAR_PRINT_RECORD");
    // Both conditions are needed: the variable alone does not divert printing in a normal run.
    if (test_hooks && record != nullptr && *record != '\0') {
        return std::make_unique<RecordingPrinter>(record);
    }
    return std::make_unique<CupsPrinter>();
}

}  // namespace quorvel::fax_sidecar
