/*
 * Checks the JSON helpers against the library itself. to_ordered must turn a sorted value into an
 * ordered one without changing its text or copying long strings. json_text and append_json_string
 * must give the same bytes as the library's dump, which library_text provides as the reference.
 * random_value feeds that comparison with generated values of both JSON types.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace quorvel {
namespace {

TEST(ToOrdered, KeepsEveryValueAndTheAscendingKeyOrder) {
    const char* text =
        R"({"z":[1,-2,3.5,true,null,{"b":"x","a":[]}],"a":{},"m":"\u00e9t\u00e9","big":18446744073709551615})";
    Json value = Json::parse(text);
    // Taken before the move below empties the value. Json sorts its keys, so the input order z, a,
    // m, big is already a, big, m, z here.
    const std::string expected = value.dump();
    const OrderedJson ordered = to_ordered(std::move(value));
    EXPECT_EQ(ordered.dump(), expected);
    // This number is 2^64 - 1, which fits neither a signed integer nor, exactly, a double.
    EXPECT_TRUE(ordered["big"].is_number_unsigned());
    EXPECT_EQ(ordered.begin().key(), "a");
}

TEST(ToOrdered, MovesTextsInsteadOfCopyingThem) {
    // The text must be long enough to live on the heap, where a move hands over the buffer and its
    // address. A short text may sit inside the string object, and its address would change even
    // when moved.
    std::string big(1 << 20, 'x');
    const char* storage = nullptr;
    Json value = Json::object();
    value["value"] = std::move(big);
    // The address is read once the text is inside the value, just before the conversion.
    storage = value["value"].get_ref<const std::string&>().data();
    const OrderedJson ordered = to_ordered(std::move(value));
    EXPECT_EQ(ordered["value"].get_ref<const std::string&>().data(), storage);
}

template <class J>
std::string library_text(const J& value) {
    // No indent and no escaping of non-ASCII characters. The replace handler writes U+FFFD for
    // invalid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// A value of every kind, nested, with texts drawn from bytes that need escaping, multi-byte UTF-8
// and bytes that are not UTF-8 at all.
template <class J>
J random_value(std::mt19937& rng, int depth) {
    // Pieces are joined at random, so broken sequences also meet: c3 followed by 80 becomes a
    // valid character, while c3 followed by a letter stays invalid.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\x7f",
                                                    "\x01",
                                                    "\x1f",
                                                    "\b",
                                                    "\f",
                                                    "\n",
                                                    "\r",
                                                    "\t",
                                                    "\xc3\xa9",
                                                    "\xe2\x82\xac",
                                                    "\xf0\x9f\x93\xa0",
                                                    "\xff",
                                                    "\xc3",
                                                    "\xe2\x82",
                                                    "\x80"};
    auto text = [&] {
        std::string t;
        for (int n = static_cast<int>(rng() % 8); n > 0; --n) t += pieces[rng() % pieces.size()];
        return t;
    };
    // At depth 0 only cases 0 to 6 can come up. None of them nests, so the recursion ends.
    switch (rng() % (depth > 0 ? 9 : 7)) {
        case 0:
            return J(nullptr);
        case 1:
            return J(rng() % 2 == 0);
        case 2:
            // The generator gives 0 to 2^32 - 1, so this covers -2^31 to 2^31 - 1.
            return J(static_cast<std::int64_t>(rng()) - (1LL << 31));
        case 3:
            // The three largest unsigned values, all beyond the signed range.
            return J(std::numeric_limits<std::uint64_t>::max() - rng() % 3);
        case 4:
            return J(static_cast<double>(rng()) / 7.0 - 1e9);
        case 5:
        case 6:
            return J(text());
        case 7: {
            J a = J::array();
            for (int n = static_cast<int>(rng() % 4); n > 0; --n)
                a.push_back(random_value<J>(rng, depth - 1));
            return a;
        }
        default: {
            // Keys come from the same pieces, so they may be empty or invalid UTF-8. A repeated
            // key overwrites the earlier member, leaving fewer members than rounds.
            J o = J::object();
            for (int n = static_cast<int>(rng() % 4); n > 0; --n)
                o[text()] = random_value<J>(rng, depth - 1);
            return o;
        }
    }
}

TEST(JsonText, WritesExactlyWhatTheLibraryWrites) {
    // Every single byte, and the edges of the number kinds.
    for (int c = 0; c < 256; ++c) {
        // From 128 up, a lone byte is not valid UTF-8, so the replacement path is compared too.
        const Json one(std::string(1, static_cast<char>(c)));
        EXPECT_EQ(json_text(one), library_text(one)) << c;
    }
    // Includes values with no ordinary JSON form: the library writes NaN as null and has its own
    // texts for discarded and binary values.
    for (const Json& v :
         {Json(std::numeric_limits<std::int64_t>::min()),
          Json(std::numeric_limits<std::uint64_t>::max()), Json(0), Json(-0.0), Json(1.0),
          Json(1e300), Json(std::numeric_limits<double>::quiet_NaN()), Json::array(),
          Json::object(), Json(Json::value_t::discarded), Json::binary({1, 2, 3})}) {
        EXPECT_EQ(json_text(v), library_text(v)) << library_text(v);
    }
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(20261219);
    for (int i = 0; i < 3000; ++i) {
        const Json v = random_value<Json>(rng, 3);
        ASSERT_EQ(json_text(v), library_text(v));
        const OrderedJson o = random_value<OrderedJson>(rng, 3);
        ASSERT_EQ(json_text(o), library_text(o));
        if (v.is_string()) {
            // The text already in the buffer must survive, which shows that the function appends
            // and does not overwrite.
            std::string out = "x";
            append_json_string(out, v.get_ref<const std::string&>());
            ASSERT_EQ(out, "x" + library_text(v));
        }
    }
    // Indented text is the library's own.
    const Json nested = {{"b", {1, 2}}, {"a", "\xff"}};
    // The byte ff needs the replace handler here as well, or the expected text itself would throw.
    EXPECT_EQ(json_text(nested, 2), nested.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace quorvel
