// What the outbox tells the user about a failed upload, from the core's and the sidecar's texts.
#include <gtest/gtest.h>

#include "send/failure_text.h"

namespace quorvel::testing {
namespace {

using fax_sidecar::plain_send_failure;

// Checks plain_send_failure as a table of raw error texts and the sentences a user should read.
// Several network texts, including one that only mentions "network error" inside a longer message,
// share one sentence, and both missing-account texts share another. The function takes just the
// error text, so the rows are independent and need no setup.
TEST(PlainSendFailure, GivesTheCauseInPlainWords) {
    const std::string unreachable =
        "The fax service could not be reached, so the fax was not sent. Check the internet "
        "connection, then retry.";
    const std::string reconnect =
        "The account is not connected to the fax service. Connect the account again in Settings, "
        "then retry.";
    // HTTP rows depend on the status: 401 asks to reconnect, 503 to retry later, and 400 keeps the
    // service's reason after the colon. With nothing after the colon, as in 422, the sentence ends
    // at the code. "HTTP 99 bottles" merely resembles a status line and passes through unchanged.
    struct Case {
        std::string error;
        std::string shown;
    } cases[] = {
        {"unexpected response: not retryable: multipart body cannot be retried after network "
         "error",
         unreachable},
        {"http: Couldn't connect to server", unreachable},
        {"fax service unreachable: Timeout was reached", unreachable},
        {"HTTP 401: {\"error\":\"expired\"}",
         "The fax service did not accept the account or its token (HTTP 401). Connect the account "
         "again in Settings, then retry."},
        {"HTTP 503: busy",
         "The fax service had a problem and did not take the fax (HTTP 503). Retry later."},
        {"HTTP 400: destination must be 10 digits",
         "The fax service refused the fax (HTTP 400): destination must be 10 digits"},
        {"HTTP 422: ", "The fax service refused the fax (HTTP 422)."},
        {"no bearer token \u2014 authenticate first", reconnect},
        {"no fax_user configured", reconnect},
        // Texts that already speak plainly stay as they are.
        {"Failed to read /home/ann/rx.pdf: No such file or directory",
         "Failed to read /home/ann/rx.pdf: No such file or directory"},
        {"HTTP 99 bottles", "HTTP 99 bottles"},
        {"", "The fax could not be sent. Retry to send it again."},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_send_failure(c.error), c.shown) << c.error;
}

}  // namespace
}  // namespace quorvel::testing
