/*
 * Checks which targets may be opened outside the page, and that opening passes an admitted target
 * to the launcher unchanged while a refused one returns an error. A recording launcher takes the
 * place of a real one, so running these tests opens nothing.
 */
#include "webview/shell_open.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

TEST(ShellOpenPattern, AdmitsOnlyMailTelAndWebTargets) {
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://ab", true},  // scheme, one word character, one more character
        {"https://a", false},
        {"https://", false},
        {"http://example.com/x", true},
        {"mailto:help@example.com", true},
        {"mailto:a", false},
        {"tel:5551234", true},
        {"tel:+15551234", false},  // "+" is not a word character
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"ftp://example.com", false},
        {"https://-evil", false},
        {"https://a\nb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.target), c.allowed) << c.target;
}

class RecordingLauncher final : public UriLauncher {
  public:
    tl::expected<void, std::string> launch(const std::string& uri) override {
        launched.push_back(uri);
        // An empty expected<void> means success.
        return {};
    }
    std::vector<std::string> launched;
};

TEST(ShellOpen, LaunchesAdmittedTargetsAsOneArgument) {
    RecordingLauncher launcher;
    EXPECT_TRUE(shell_open(launcher, "https://example.com/a b;rm -rf ~").has_value());
    auto refused = shell_open(launcher, "file:///tmp/x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Not allowed to open path file:///tmp/x");
    // The space and semicolon arrive intact in a single entry, and the refused file target never
    // reached the launcher.
    EXPECT_EQ(launcher.launched, std::vector<std::string>{"https://example.com/a b;rm -rf ~"});
}

}  // namespace
}  // namespace quorvel
