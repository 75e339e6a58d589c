/*
 * Pins the JSON shapes going in and out of the fax tag helpers. Decoding a tag answers a bad shape
 * with an exact error text, while the reply reader and the source lookup fall back to defaults or
 * skip what has the wrong type. Results are compared as dumped text, so sorted keys and explicit
 * nulls are part of what callers can rely on.
 */
#include "api/qvapi/fax_tags.h"

#include <gtest/gtest.h>

namespace quorvel::qvapi {
namespace {

TEST(FaxTagDecode, AcceptedShapes) {
    auto obj = decode_fax_tag(Json::parse(R"({"fax_id":"61","source":"crx","other":1})"));
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(*obj, (FaxTag{"61", "crx", std::nullopt}));
    // The array form is positional: fax_id, source, then an optional device_id, so two elements
    // give the same tag as the object above.
    auto arr = decode_fax_tag(Json::parse(R"(["61","crx"])"));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(*arr, *obj);
    auto with_device = decode_fax_tag(Json::parse(R"(["61","crx","dev-1"])"));
    ASSERT_TRUE(with_device);
    EXPECT_EQ(with_device->device_id, "dev-1");
}

TEST(FaxTagDecode, FailureTexts) {
    // The length error for one element speaks of 3 elements although two are accepted. A number is
    // not converted to text, so fax_id must be a JSON string.
    struct Case {
        const char* tag;
        const char* error;
    } cases[] = {
        {R"(["61"])", "invalid length 1, expected struct FaxTag with 3 elements"},
        {R"(["61","crx",null,"x"])", "invalid length 4, expected fewer elements in array"},
        {R"({"source":"crx"})", "missing field `fax_id`"},
        {R"({"fax_id":"61"})", "missing field `source`"},
        {R"({"fax_id":61,"source":"crx"})", "invalid type: integer `61`, expected a string"},
        {R"("61")", "invalid type: string \"61\", expected struct FaxTag"},
    };
    for (const auto& c : cases) {
        auto tag = decode_fax_tag(Json::parse(c.tag));
        ASSERT_FALSE(tag) << c.tag;
        EXPECT_EQ(tag.error(), c.error) << c.tag;
    }
}

TEST(FaxTagJson, SortedKeysAndNullDevice) {
    EXPECT_EQ(fax_tag_json(FaxTag{"61", "crx", std::nullopt}).dump(),
              R"({"device_id":null,"fax_id":"61","source":"crx"})");
}

TEST(TagFaxResult, ReadsOnlyTypedMembers) {
    // A member of the wrong type reads as its default: the text "true" gives false and 2.0 gives
    // 0. 18446744073709551615 is above the signed 64-bit maximum, so it gives 0 as well instead of
    // wrapping to -1.
    struct Case {
        const char* reply;
        const char* result;
    } cases[] = {
        {R"({"ok":true,"upserted":-3})", R"({"ok":true,"upserted":-3,"error":null})"},
        {R"({"ok":"true","upserted":2.0})", R"({"ok":false,"upserted":0,"error":null})"},
        {R"({"ok":true,"upserted":18446744073709551615})",
         R"({"ok":true,"upserted":0,"error":null})"},
        {R"([1])", R"({"ok":false,"upserted":0,"error":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tag_fax_result_json(tag_fax_result_from_reply(Json::parse(c.reply))).dump(),
                  c.result);
    }
}

TEST(TagLookup, SetsSourceOnlyFromNonEmptyStrings) {
    std::vector<skyswitch::FaxSummary> rows(4);
    rows[0].id = "61";
    rows[1].id = "62";
    rows[2].id = "63";
    rows[3].id = "64";
    EXPECT_EQ(tag_lookup_body(rows).dump(), R"({"fax_ids":["61","62","63","64"]})");
    // Row 62 has an empty source, 63 a bare string instead of an object and 64 a number, so these
    // rows stay unset.
    apply_tag_sources(
        rows,
        Json::parse(
            R"({"tags":{"61":{"source":"crx"},"62":{"source":""},"63":"crx","64":{"source":1}}})"));
    EXPECT_EQ(rows[0].source, "crx");
    EXPECT_FALSE(rows[1].source);
    EXPECT_FALSE(rows[2].source);
    EXPECT_FALSE(rows[3].source);
}

}  // namespace
}  // namespace quorvel::qvapi
