/*
 * Protects and unprotects text with a machine key kept in a file and checks the results, the error
 * texts and where the key lives. The key's place is state of the whole process: the tests use the
 * one beside the sandbox's Global file unless they change it with set_machine_key_path. Text
 * protected under one key can be read only while that same key is in place, so the order of
 * protecting, moving the key and reading back is what several tests turn on.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/base64.h"
#include "state/app_state.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

class DataProtectionTest : public testing::SandboxTest {};

TEST_F(DataProtectionTest, RoundTripWithKeyBesideTheGlobalFile) {
    const std::string texts[] = {"a", "LibertyRx-API-key-123", "Grüße, Zoë ✓ 日本"};
    for (const auto& t : texts) {
        auto p = dpapi_encrypt(t);
        ASSERT_TRUE(p) << dpapi_error_message(p.error());
        EXPECT_TRUE(base64_decode(*p)) << "standard padded base64";
        auto back = dpapi_decrypt(*p);
        ASSERT_TRUE(back) << dpapi_error_message(back.error());
        EXPECT_EQ(*back, t);
    }
    const auto key = global_config().parent_path() / "machine.key";
    EXPECT_EQ(machine_key_path(), key);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask covers the last permission digit only: mode 0640 would pass, 0644 would not.
    EXPECT_EQ(st.st_mode & 0007, 0u) << "no access for other users";
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(DataProtectionTest, EmptyStaysEmptyAndTwoProtectionsDiffer) {
    // Empty text skips protection in both directions, so an unset value stays recognisably empty
    // instead of becoming a blob.
    EXPECT_EQ(dpapi_encrypt("").value(), "");
    EXPECT_EQ(dpapi_decrypt("").value(), "");
    // Equal texts give different blobs, so protected values cannot be compared to find out whether
    // a secret has changed.
    EXPECT_NE(dpapi_encrypt("same").value(), dpapi_encrypt("same").value());
}

TEST_F(DataProtectionTest, Failures) {
    const std::string good = dpapi_encrypt("secret").value();
    std::string tampered = *base64_decode(good);
    // One flipped bit must make the whole read fail; changed text must never come back as if it
    // were good.
    tampered[14] ^= 0x01;
    std::string other_version = *base64_decode(good);
    // The first byte is checked as well: with a 2 there, the otherwise intact blob is refused.
    other_version[0] = 2;
    struct Case {
        std::string input;
        std::string prefix;
    };
    // The prefix tells which stage failed. Missing padding or a space stops at the base64 step,
    // while "AAAA" is valid base64 for three bytes and fails only when it is unprotected.
    const Case cases[] = {
        {good.substr(0, good.find('=')), "base64 decode failed: "},  // padding removed
        {good.substr(0, 8) + " " + good.substr(8), "base64 decode failed: "},
        {base64_encode("definitely not a protected blob at all"), "CryptUnprotectData failed: "},
        {base64_encode(tampered), "CryptUnprotectData failed: "},
        {base64_encode(other_version), "CryptUnprotectData failed: "},
        {"AAAA", "CryptUnprotectData failed: "},
    };
    for (const auto& c : cases) {
        auto r = dpapi_decrypt(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_TRUE(dpapi_error_message(r.error()).starts_with(c.prefix))
            << c.input << ": " << dpapi_error_message(r.error());
    }
    // Padding is only removable when the blob length leaves some; make sure the case ran.
    ASSERT_NE(good.find('='), std::string::npos);
}

TEST_F(DataProtectionTest, TheKeyStaysWhereTheStartPutItWhenAGlobalFileAppearsLater) {
    // No Global file yet: the start takes the fallback place, and so does the key.
    const auto later_dir = root() / "later";
    testing::ScopedEnv env;
    env.set("QV_GLOBAL_CONFIG_DIR", later_dir.string());
    // Has to run after the variable is set and before the file exists: the start looks for the
    // Global file once and fixes the key's place from what it finds.
    auto state = AppState::create();
    const std::string protected_text = dpapi_encrypt("secret").value();
    EXPECT_EQ(machine_key_path(), global_config().parent_path() / "machine.key");

    // A Global file created at an earlier candidate does not move the key of this run.
    testing::write_file(later_dir / "config.json", "{}");
    auto back = dpapi_decrypt(protected_text);
    ASSERT_TRUE(back) << dpapi_error_message(back.error());
    EXPECT_EQ(*back, "secret");
}

TEST_F(DataProtectionTest, NothingIsProtectedWithoutTheKeysPlace) {
    // Without a place, protecting fails with a clear error instead of putting a key somewhere a
    // later run would not look.
    set_machine_key_path(std::nullopt);
    auto p = dpapi_encrypt("secret");
    ASSERT_FALSE(p);
    EXPECT_EQ(dpapi_error_message(p.error()),
              "CryptProtectData failed: the machine key's place is not set");
}

TEST_F(DataProtectionTest, AnotherMachinesKeyCannotRead) {
    const std::string here = dpapi_encrypt("secret").value();
    // Takes effect at once: the next read uses the new place and does not fall back to the key
    // that made the blob.
    set_machine_key_path(root() / "elsewhere" / "machine.key");
    auto r = dpapi_decrypt(here);
    ASSERT_FALSE(r);
    EXPECT_TRUE(dpapi_error_message(r.error()).starts_with("CryptUnprotectData failed: "));
}

// Protecting accepts any bytes; the UTF-8 check comes on reading. The "utf-8: " part sets this
// case apart from a wrong key or a damaged blob.
TEST_F(DataProtectionTest, NonUtf8ClearTextIsRefused) {
    const std::string p = dpapi_encrypt("\xff\xfe").value();
    auto r = dpapi_decrypt(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(dpapi_error_message(r.error()).starts_with("CryptUnprotectData failed: utf-8: "));
}

TEST_F(DataProtectionTest, ConcurrentFirstUseAgreesOnOneKey) {
    set_machine_key_path(root() / "race" / "machine.key");
    // Sized before the threads start, so each one writes its own slot without a lock and the
    // vector never moves.
    std::vector<std::string> out(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < out.size(); ++i) {
        threads.emplace_back([&, i] { out[i] = dpapi_encrypt("x").value(); });
    }
    for (auto& t : threads) t.join();
    // Had two threads kept different keys, at least one of these blobs would not open with the key
    // that stayed.
    for (const auto& p : out) EXPECT_EQ(dpapi_decrypt(p).value(), "x");
}

// Needs no sandbox, as it formats error values and touches no key.
TEST(DpapiError, Texts) {
    EXPECT_EQ(dpapi_error_message({DpapiError::Kind::ProtectFailed, "e"}),
              "CryptProtectData failed: e");
    EXPECT_EQ(dpapi_error_message({DpapiError::Kind::UnprotectFailed, "e"}),
              "CryptUnprotectData failed: e");
    EXPECT_EQ(dpapi_error_message({DpapiError::Kind::Base64Decode, "e"}),
              "base64 decode failed: e");
    EXPECT_EQ(dpapi_error_message({DpapiError::Kind::Unavailable, ""}),
              "DPAPI not available on this platform");
}

}  // namespace
}  // namespace quorvel
