#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, TheFirstDecidingArgumentWins) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        bool automation;
        std::string error;
    } cases[] = {
        {{"quorvel"}, Action::Run, false, ""},
        {{"quorvel", "--reauth", "--automation"}, Action::Run, true, ""},
        {{"quorvel", "--help"}, Action::Help, false, ""},
        {{"quorvel", "-h", "--bogus"}, Action::Help, false, ""},
        {{"quorvel", "--reauth", "--version"}, Action::Version, false, ""},
        {{"quorvel", "--bogus", "--help"},
         Action::Error,
         false,
         "quorvel: unknown option '--bogus' (see quorvel --help)"},
        // The switch is matched whole and exactly: these are not it.
        {{"quorvel", "--REAUTH"},
         Action::Error,
         false,
         "quorvel: unknown option '--REAUTH' (see quorvel --help)"},
        {{"quorvel", "--reauth=1"},
         Action::Error,
         false,
         "quorvel: unknown option '--reauth=1' (see quorvel --help)"},
        {{"quorvel", "-reauth"},
         Action::Error,
         false,
         "quorvel: unknown option '-reauth' (see quorvel --help)"},
        // GTK's own options are not read: the display comes from DISPLAY.
        {{"quorvel", "--display=:1"},
         Action::Error,
         false,
         "quorvel: unknown option '--display=:1' (see quorvel --help)"},
        {{"quorvel", "fax.pdf"},
         Action::Error,
         false,
         "quorvel: unexpected argument 'fax.pdf' (see quorvel --help)"},
        {{"quorvel", "-"},
         Action::Error,
         false,
         "quorvel: unexpected argument '-' (see quorvel --help)"},
        // What goes back to the terminal cannot drive it.
        {{"quorvel", "--x\x1b]0;owned\a"},
         Action::Error,
         false,
         "quorvel: unknown option '--x?]0;owned?' (see quorvel --help)"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(line.action, c.action);
        if (c.action == Action::Run) {
            EXPECT_EQ(line.automation, c.automation);
        }
        EXPECT_EQ(line.error, c.error);
    }
}

TEST(CommandLineTest, HelpNamesEveryOptionTheProgramTakes) {
    const std::string help = command_line_help();
    for (const char* option : {"-h, --help", "--version", "--reauth", "--automation"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace quorvel
