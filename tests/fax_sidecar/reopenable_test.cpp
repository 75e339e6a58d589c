// A store opened again when it is next needed: while one caller is opening it (waiting on a file
// another process holds), a caller that must answer at once is not held up behind it.
#include "util/reopenable.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quorvel::fax_sidecar {
namespace {

struct Store {
    int value = 0;
};

TEST(Reopenable, ACallerThatMustAnswerAtOnceDoesNotWaitForAnotherCallersOpen) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int opens = 0;
    Reopenable<Store> store(
        [&](std::chrono::milliseconds) -> tl::expected<std::unique_ptr<Store>, std::string> {
            ++opens;
            entered.set_value();
            released.wait();
            return std::make_unique<Store>(Store{7});
        });

    std::thread slow([&] {
        auto opened = store.get(std::chrono::minutes(1));
        EXPECT_TRUE(opened);
    });
    entered.get_future().wait();
    auto quick =
        std::async(std::launch::async, [&] { return store.get(std::chrono::milliseconds(0)); });
    const bool answered = quick.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    slow.join();
    ASSERT_TRUE(answered) << "the quick caller waited for the other caller's open";
    EXPECT_FALSE(quick.get());

    auto now = store.get(std::chrono::milliseconds(0));
    ASSERT_TRUE(now);
    EXPECT_EQ((*now)->value, 7);
    EXPECT_EQ(opens, 1) << "one open for both callers";
}

}  // namespace
}  // namespace quorvel::fax_sidecar
