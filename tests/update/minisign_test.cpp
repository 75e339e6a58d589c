/*
 * Checks public key parsing and signature verification against key pairs generated for each test,
 * so no key material is stored. A pair signs kPackage, parse_minisign_public_key turns the pair's
 * public text into a key, and verify_minisign judges signature and bytes with it. Broken
 * signatures are made by replacing one line of a good file through with_line. Rejections are
 * compared by a fragment of the error text, which shows which check refused the input and not
 * merely that one did.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "standins/update_feed_standin.h"

namespace quorvel {
namespace {

using standins::feed_signature;
using standins::MinisignKeyPair;

const std::string kPackage = "#!/bin/sh\necho the new Quorvel\n";

// Replaces line `n` (0-based) of a signature file.
std::string with_line(const std::string& file, size_t n, const std::string& line) {
    // Only text ended by a newline counts as a line, so an unterminated tail would be dropped.
    // Each line gets its newline back when the file is joined again.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(file.substr(start, nl - start));
    }
    // at() throws when the file has fewer lines than the test expects, so a wrong index fails the
    // test instead of writing out of bounds.
    lines.at(n) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(MinisignTest, ReadsThePublicKeyInEachForm) {
    const auto pair = MinisignKeyPair::generate();
    const std::string b64 = pair.public_key_text();
    // 152 base64 characters carry 114 bytes: a 57-byte comment line, then 56 key characters and
    // their newline.
    ASSERT_EQ(b64.size(), 152u);
    const std::string file = *base64_decode(b64);
    // The bare key line is 56 base64 characters, which is 42 bytes: a 2-byte algorithm, an 8-byte
    // key id and the 32-byte key.
    const std::string line = file.substr(file.find('\n') + 1, 56);
    for (const std::string& form : {b64, file, line}) {
        auto key = parse_minisign_public_key(form);
        ASSERT_TRUE(key) << form << ": " << key.error();
        EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), pair.public_key.begin()));
        // The id is also written in the file's comment line, so finding it there checks its byte
        // order and letter case too.
        EXPECT_NE(file.find(key->key_id_hex()), std::string::npos);
    }
    for (const std::string& bad : {std::string(), std::string("RWQ"), b64.substr(0, 100),
                                   base64_encode("untrusted comment: x\nnot base64\n")}) {
        EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
    }
}

TEST(MinisignTest, AcceptsOnlyTheKeysOwnSignatureOfTheSameBytes) {
    const auto pair = MinisignKeyPair::generate();
    const auto other = MinisignKeyPair::generate();
    const auto key = *parse_minisign_public_key(pair.public_key_text());
    const std::string good = pair.sign(kPackage);

    // An impostor that reuses our key id still fails the signature itself.
    MinisignKeyPair impostor = other;
    // With the matching id this signature gets past the "signed by key" check and has to be
    // stopped by the cryptographic one.
    impostor.key_id = pair.key_id;

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        const char* error;  // nullptr: accepted
    };
    // Line numbers given to with_line follow the file layout: 0 untrusted comment, 1 signature, 2
    // trusted comment, 3 global signature. "Xd" plus 72 bytes has the full 74-byte length, so only
    // the algorithm is wrong, while "ED12345678" stops after the key id.
    const Case cases[] = {
        {"prehashed, as a file", good, kPackage, nullptr},
        {"prehashed, as the feed's base64", feed_signature(good), kPackage, nullptr},
        {"legacy", pair.sign(kPackage, false), kPackage, nullptr},
        {"unsigned", "", kPackage, "not a minisign file"},
        {"not minisign", feed_signature("hello\n"), kPackage, "not a minisign file"},
        {"changed package", good, kPackage + " ", "does not match"},
        {"another key", other.sign(kPackage), kPackage, "signed by key"},
        {"another key with our id", impostor.sign(kPackage), kPackage, "does not match"},
        {"trusted comment changed", with_line(good, 2, "trusted comment: timestamp:1765000001"),
         kPackage, "trusted comment does not match"},
        {"global signature missing", with_line(good, 3, ""), kPackage, "malformed"},
        {"unknown algorithm", with_line(good, 1, base64_encode("Xd" + std::string(72, 'x'))),
         kPackage, "unknown algorithm"},
        {"short signature line", with_line(good, 1, base64_encode("ED12345678")), kPackage,
         "malformed"},
    };
    for (const Case& c : cases) {
        auto verdict = verify_minisign(key, c.signature, c.data);
        if (c.error == nullptr) {
            EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
        } else {
            ASSERT_FALSE(verdict) << c.name;
            EXPECT_NE(verdict.error().find(c.error), std::string::npos)
                << c.name << ": " << verdict.error();
        }
    }
}

}  // namespace
}  // namespace quorvel
