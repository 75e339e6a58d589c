#include "app/command_line.h"

#include <string_view>

namespace quorvel {

namespace {

// The argument as it goes back to the terminal: control characters would act there.
std::string printable(std::string_view arg) {
    std::string out;
    for (const char c : arg) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? '?' : c;
    }
    return out;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--help" || a == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (a == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (a == "--automation") {
            line.automation = true;
        } else if (a != "--reauth") {
            line.action = CommandLine::Action::Error;
            const char* what =
                a.size() > 1 && a[0] == '-' ? "unknown option" : "unexpected argument";
            line.error =
                std::string("quorvel: ") + what + " '" + printable(a) + "' (see quorvel --help)";
            return line;
        }
    }
    return line;
}

std::string command_line_help() {
    return "Usage: quorvel [OPTION...]\n"
           "Retrieve, show and send the faxes of a pharmacy through its hosted fax service.\n"
           "A second start shows the window of the running copy.\n"
           "\n"
           "  -h, --help      print this help and exit\n"
           "      --version   print the version and exit\n"
           "      --reauth    clear the stored account credentials and ask for them again\n"
           "      --automation\n"
           "                  let WebKitWebDriver drive the window (for automated tests)\n"
           "\n"
           "FAX_REAUTH=1 (or true) in the environment does what --reauth does.\n";
}

}  // namespace quorvel
