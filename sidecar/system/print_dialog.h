#pragma once
// The system print dialog for one file, when the user asks to choose the printer. show() answers
// as soon as the dialog is on screen; what the user picks there arrives later through `chosen`,
// on a thread of the dialog's own (never the caller's), and nothing arrives if they cancel.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

struct PrintChoice {
    std::string printer;  // a CUPS queue
    int copies = 1;
};

class PrintDialog {
  public:
    using Chosen = std::function<void(const PrintChoice&)>;

    virtual ~PrintDialog() = default;
    // `preselect`: the queue the dialog starts on (empty: the system's default). A PDF sent to
    // one of GTK's own destinations (such as Print to File) is printed by GTK itself; for a CUPS
    // queue, `chosen` prints it.
    virtual tl::expected<void, std::string> show(const std::filesystem::path& file,
                                                 const std::string& title,
                                                 const std::string& preselect, Chosen chosen) = 0;

    // For tests: presses Print (or Cancel) on the dialog that is open, once its printer is
    // listed. False when no dialog is open.
    virtual bool answer_open_dialog(bool print) = 0;

    // GTK's print dialog on a thread of its own, started on the first show(); it needs a display.
    static std::unique_ptr<PrintDialog> create();
};

}  // namespace quorvel::fax_sidecar
