/*
 * Covers decoding of a prepared send plan, a nested structure of sessions and files, from JSON.
 * Objects are read by member name and arrays by position, at the plan, session and file levels
 * alike. Decoding stops with one error text for the bad value it met, and the texts are compared
 * exactly. The last test covers the string list reader on its own.
 */
#include "api/skyswitch/send_plan.h"

#include <gtest/gtest.h>

#include "api/record_decode.h"

namespace quorvel::skyswitch {
namespace {

TEST(SendPlanDecode, OnlyOkTakesDefaults) {
    auto plan = decode_send_plan(Json::parse(R"({"ok":true})"));
    ASSERT_TRUE(plan) << plan.error();
    // Members left out of this initializer hold their defaults, so the comparison shows that the
    // remaining plan fields may be absent from the JSON.
    EXPECT_EQ(*plan, (PreparedSendPlan{.ok = true}));
}

TEST(SendPlanDecode, FullObject) {
    // The unknown member "extra" is ignored, and a null error counts as no error. The first
    // session names its file's fields, the second gives them by position as path, name and mime,
    // and the third shows that an empty file list is accepted.
    auto plan = decode_send_plan(Json::parse(R"({
        "ok": true, "error": null, "outbox_key": "k1", "caller_digits": "5555550100",
        "dest_digits": "5555550199", "fax_user": "u@d", "extra": [1, 2],
        "temp_paths": ["/t/a", "", "/t/a"],
        "sessions": [{"files": [{"path": "/p", "name": "n.pdf", "mime": "application/pdf"}]},
                     {"files": [["a", "b", "c"]]}, {"files": []}]})"));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->outbox_key, "k1");
    EXPECT_EQ(plan->fax_user, "u@d");
    EXPECT_EQ(plan->temp_paths, (std::vector<std::string>{"/t/a", "", "/t/a"}));
    // The size has to be asserted before the sessions are indexed below.
    ASSERT_EQ(plan->sessions.size(), 3u);
    EXPECT_EQ(plan->sessions[0].files[0], (PreparedSendFile{"/p", "n.pdf", "application/pdf"}));
    EXPECT_EQ(plan->sessions[1].files[0], (PreparedSendFile{"a", "b", "c"}));
    EXPECT_TRUE(plan->sessions[2].files.empty());
}

TEST(SendPlanDecode, ArrayForm) {
    // Positions follow the plan's field order: ok, error, outbox_key. A short array is fine as
    // long as ok is there, and the rest keeps its defaults.
    auto plan = decode_send_plan(Json::parse(R"([true, null, "k1"])"));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->ok);
    EXPECT_FALSE(plan->error);
    EXPECT_EQ(plan->outbox_key, "k1");
    EXPECT_TRUE(plan->sessions.empty());

    // A plan with ok false still decodes. The refusal is carried in its error field, not as a
    // decode failure.
    auto failed = decode_send_plan(Json::parse(R"([false, "no pages"])"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "no pages");
}

TEST(SendPlanDecode, FailureTexts) {
    // Null is accepted for error but not for fax_user, which may be absent yet must be a string
    // when present. When several file fields are missing, the first in the order path, name, mime
    // is named: an object with just mime reports path. Arrays have two length limits: the empty
    // plan array lacks ok, and nine elements exceed the eight fields. An error deep in a session
    // comes back without the path to it.
    struct Case {
        const char* plan;
        const char* error;
    } cases[] = {
        {R"({})", "missing field `ok`"},
        {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"ok":true,"fax_user":null})", "invalid type: null, expected a string"},
        {R"({"ok":true,"outbox_key":7})", "invalid type: integer `7`, expected a string"},
        {R"({"ok":true,"error":2.5})", "invalid type: floating point `2.5`, expected a string"},
        {R"({"ok":true,"sessions":{}})", "invalid type: map, expected a sequence"},
        {R"({"ok":true,"temp_paths":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"ok":true,"temp_paths":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"ok":true,"sessions":[{}]})", "missing field `files`"},
        {R"({"ok":true,"sessions":[[]]})",
         "invalid length 0, expected struct PreparedSendSession with 1 element"},
        {R"({"ok":true,"sessions":[7]})",
         "invalid type: integer `7`, expected struct PreparedSendSession"},
        {R"({"ok":true,"sessions":[{"files":[{"path":"a","name":"b"}]}]})", "missing field `mime`"},
        {R"({"ok":true,"sessions":[{"files":[{"mime":"a"}]}]})", "missing field `path`"},
        {R"({"ok":true,"sessions":[{"files":[["a","b"]]}]})",
         "invalid length 2, expected struct PreparedSendFile with 3 elements"},
        {R"({"ok":true,"sessions":[{"files":[["a","b","c","d"]]}]})",
         "invalid length 4, expected fewer elements in array"},
        {R"({"ok":true,"sessions":[{"files":[true]}]})",
         "invalid type: boolean `true`, expected struct PreparedSendFile"},
        {R"([])", "invalid length 0, expected struct PreparedSendPlan with 8 elements"},
        {R"([true,null,"","","",[],[],"",9])",
         "invalid length 9, expected fewer elements in array"},
        {R"("plan")", "invalid type: string \"plan\", expected struct PreparedSendPlan"},
        {R"(null)", "invalid type: null, expected struct PreparedSendPlan"},
    };
    for (const auto& c : cases) {
        auto plan = decode_send_plan(Json::parse(c.plan));
        // Stops the test here if the plan decoded, because error() may be read only when there is
        // no value.
        ASSERT_FALSE(plan) << c.plan;
        EXPECT_EQ(plan.error(), c.error) << c.plan;
    }
}

// The list is not a set: repeated and empty entries survive in place. One element that is not a
// string fails the whole list, so no partial list is returned.
TEST(StringListFromJson, KeepsOrderDuplicatesAndEmpties) {
    auto list = string_list_from_json(Json::parse(R"(["a","","a"])"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<std::string>{"a", "", "a"}));
    auto bad = string_list_from_json(Json::parse(R"(["a",1])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace quorvel::skyswitch
