#include "api/skyswitch/fax_history.h"

#include <gtest/gtest.h>

#include "api/fax_fixture.h"

namespace quorvel::testing {
namespace {

using standins::Scripted;
namespace fax_ep = standins::fax;

// Builds one fax as the service lists it. Which of caller and dest is the own line depends on the
// list it is put in: dest when inbound, caller when outbound.
Json fax_obj(const std::string& id, const std::string& caller, const std::string& dest,
             const std::string& created) {
    return Json{
        {"id", id},   {"caller_id", caller},  {"destination", dest}, {"created_at", created},
        {"pages", 1}, {"status", "delivered"}};
}

std::vector<std::string> ids_of(const Json& history) {
    std::vector<std::string> ids;
    for (const auto& row : history.at("faxes")) ids.push_back(row.at("id").get<std::string>());
    return ids;
}

class FaxHistory : public FaxFixture {
  protected:
    // The reply goes through text and back, so tests compare what a reader of the serialized reply
    // would get. A rejected command fails the check here and gives a null Json, on which at() then
    // throws.
    Json history(const Json& args = Json::object()) {
        auto result = call("get_fax_history", args);
        EXPECT_TRUE(result.has_value()) << result.error();
        return result ? Json::parse(result->dump()) : Json();
    }
};

TEST_F(FaxHistory, MergesDeduplicatesFiltersAndSortsNewestFirstWithTags) {
    sign_in();
    // The expected "01:15 PM" is 13:15Z formatted in the local zone, so the zone has to be fixed
    // before the command runs.
    setenv("TZ", "UTC", 1);
    tzset();
    device->set("Account", "selected_fax_numbers", Json::array({"5555550100"}));
    account->set_tag(kFaxUser, {"2", "crx", std::nullopt});
    account->set_tag(kFaxUser, {"5", "lrx", std::nullopt});
    // An empty tag counts as no tag: fax 3 must come back without a "source" key.
    account->set_tag(kFaxUser, {"3", "", std::nullopt});

    // Request order: 100@ inbound, 100@ outbound, 101@ inbound, 101@ outbound.
    fax->script(fax_ep::kFaxList,
                Scripted::json(
                    200, {{"data",
                           {fax_obj("1", "5555550199", "5555550100", "2025-03-07T09:00:00Z"),
                            fax_obj("2", "5555550198", "+1 555 555 0100", "2025-03-07T13:15:00Z"),
                            7, fax_obj("", "1", "5555550100", "2025-03-08T00:00:00Z")}}}));
    // Fax 1 appears again with a later date, 9 March. The copy met first wins, so it sorts by 7
    // March 09:00 and lands third instead of first.
    fax->script(
        fax_ep::kFaxList,
        Scripted::json(
            200, Json::array({fax_obj("3", "5555550100", "5555550123", "2025-03-06T23:00:00Z"),
                              fax_obj("1", "5555550100", "5555550123", "2025-03-09T00:00:00Z")})));
    // Fax 4 belongs to 5555550101, which is not selected, and is dropped. Fax 5 has "101" as its
    // own line, which is no full phone number, and is kept despite the selection.
    fax->script(
        fax_ep::kFaxList,
        Scripted::json(200, {{"data",
                              {fax_obj("4", "5555550197", "5555550101", "2025-03-07T12:00:00Z"),
                               fax_obj("5", "5555550196", "101", "2025-03-07T11:30:00Z")}}}));
    // This copy of fax 4 is on the selected number but is still missing from the result: an id
    // counts as seen even when its first copy was filtered out.
    fax->script(
        fax_ep::kFaxList,
        Scripted::json(
            200, {{"data", {fax_obj("4", "5555550100", "5555550195", "2025-03-07T12:30:00Z")}}}));

    const Json result = history();
    EXPECT_EQ(ids_of(result), (std::vector<std::string>{"2", "5", "1", "3"}));
    EXPECT_EQ(result.at("total"), 4);
    EXPECT_EQ(result.at("page"), 1);
    EXPECT_FALSE(result.contains("error"));
    const auto& rows = result.at("faxes");
    EXPECT_EQ(rows[0].at("source"), "crx");
    EXPECT_EQ(rows[1].at("source"), "lrx");
    EXPECT_FALSE(rows[2].contains("source"));
    EXPECT_FALSE(rows[3].contains("source"));
    EXPECT_EQ(rows[0].at("date"), "2025-03-07 01:15 PM");
    EXPECT_EQ(rows[0].at("ownNumber"), "(555) 555-0100");
    EXPECT_EQ(rows[3].at("direction"), "outbound");
    EXPECT_EQ(rows[3].at("number"), "(555) 555-0123");

    const auto lists = fax->requests_to(fax_ep::kFaxList);
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[0].path, "/users/100@fax.test/faxes/inbound");
    EXPECT_EQ(lists[1].path, "/users/100@fax.test/faxes/outbound");
    EXPECT_EQ(lists[2].path, "/users/101@fax.test/faxes/inbound");
    EXPECT_EQ(lists[3].path, "/users/101@fax.test/faxes/outbound");
    EXPECT_EQ(lists[0].query, "page=1");
    const auto lookups = account->requests_to(standins::account::kFaxtagsLookup);
    ASSERT_EQ(lookups.size(), 1u);
    // One lookup covers the whole merged page, with the ids in display order and without the
    // filtered fax 4.
    EXPECT_EQ(lookups[0].json_body(), Json::parse(R"({"fax_ids":["2","5","1","3"]})"));
}

// Dates an instant cannot hold (past 2262 or before 1678) are as unreadable as a missing one:
// such faxes go last, in the order they were met, and never disturb the readable ones.
TEST(HistoryMergerOrder, FaxesWithUnreadableDatesComeLastInArrivalOrder) {
    // An empty selection filters nothing, so all five faxes come through.
    skyswitch::HistoryMerger merger({});
    merger.add_list(Json{{"data",
                          {fax_obj("far", "5555550101", "5555550100", "4052-12-19T06:45:46Z"),
                           fax_obj("old", "5555550101", "5555550100", "2024-01-02T00:00:00Z"),
                           fax_obj("none", "5555550101", "5555550100", "not a date"),
                           fax_obj("early", "5555550101", "5555550100", "1601-01-01T00:00:00Z"),
                           fax_obj("new", "5555550101", "5555550100", "2025-06-01T08:00:00Z")}}},
                    "inbound");
    std::vector<std::string> ids;
    for (const auto& row : merger.take_sorted()) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "far", "none", "early"}));
}

TEST_F(FaxHistory, OneDirectionAndPageAreSentAsAsked) {
    sign_in();
    // A negative page goes to the service unchanged; it is not clamped to 1.
    history({{"direction", "outbound"}, {"page", -2}});
    auto lists = fax->requests_to(fax_ep::kFaxList);
    ASSERT_EQ(lists.size(), 2u);  // one per mailbox
    EXPECT_EQ(lists[0].path, "/users/100@fax.test/faxes/outbound");
    EXPECT_EQ(lists[0].query, "page=-2");
    fax->clear_requests();
    // The direction is matched by exact case. "Inbound" is not recognized and falls back to both
    // directions, hence four lists for two mailboxes.
    const Json both = history({{"direction", "Inbound"}, {"page", 0}});
    EXPECT_EQ(fax->requests_to(fax_ep::kFaxList).size(), 4u);
    EXPECT_EQ(both.at("page"), 0);
}

TEST_F(FaxHistory, UnauthorizedListMidWalkRefreshesOnceAndGoesOn) {
    sign_in();
    const auto bearers_before = account->request_count(standins::account::kBearer);
    fax->script(fax_ep::kFaxList, Scripted::normal());
    // The second list gets the 401. It is sent again with the new token, so lists[1] and lists[2]
    // share a path but differ in their Authorization header, and the walk then continues with the
    // third list.
    fax->script(fax_ep::kFaxList, Scripted::reply(401, R"({"error":"expired"})"));
    const Json result = history();
    EXPECT_FALSE(result.contains("error"));
    EXPECT_EQ(account->request_count(standins::account::kBearer), bearers_before + 1);
    const auto lists = fax->requests_to(fax_ep::kFaxList);
    ASSERT_EQ(lists.size(), 5u);  // four lists and one resend
    EXPECT_EQ(lists[1].path, lists[2].path);
    EXPECT_NE(lists[1].header("Authorization"), lists[2].header("Authorization"));
}

TEST_F(FaxHistory, FailedNumberListQueriesOnlyTheOwnMailbox) {
    sign_in();
    // Without the number list, the signed-in user's own mailbox is still queried, in both
    // directions.
    fax->script(fax_ep::kNumberList, Scripted::reply(500, "down"));
    history();
    const auto lists = fax->requests_to(fax_ep::kFaxList);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].path, "/users/100@fax.test/faxes/inbound");
    EXPECT_EQ(lists[1].path, "/users/100@fax.test/faxes/outbound");
}

TEST_F(FaxHistory, TotalOutageIsReportedNotShownAsEmpty) {
    sign_in();
    fax->set_override(fax_ep::kFaxList, Scripted::reply(503, "maintenance"));
    const Json result = history();
    EXPECT_TRUE(result.at("faxes").empty());
    ASSERT_TRUE(result.contains("error"));
    EXPECT_NE(result.at("error").get<std::string>().find("HTTP 503"), std::string::npos);
    // With no rows there are no ids to ask about, so the tag service is not contacted.
    EXPECT_EQ(account->request_count(standins::account::kFaxtagsLookup), 0u);
}

TEST_F(FaxHistory, EmptyListsGiveNoErrorAndNoTagLookup) {
    sign_in();
    fax->set_override(fax_ep::kFaxList, Scripted::json(200, {{"data", Json::array()}}));
    const Json result = history();
    EXPECT_EQ(result.dump(), R"({"faxes":[],"page":1,"total":0})");
    EXPECT_EQ(account->request_count(standins::account::kFaxtagsLookup), 0u);
}

TEST_F(FaxHistory, WithoutCredentialsNothingIsSent) {
    // Before connect() there is no fax user, and the result is an empty page without an error.
    // Once there is a user but no token, the error is set and the requested page is echoed.
    EXPECT_EQ(history().dump(), R"({"faxes":[],"page":1,"total":0})");
    connect();  // a fax user but no bearer token
    const Json result = history({{"page", 3}});
    EXPECT_EQ(result.at("error"), "No bearer token");
    EXPECT_EQ(result.at("page"), 3);
    EXPECT_TRUE(fax->requests().empty());
}

TEST_F(FaxHistory, BadArgumentsRejectBeforeAnyRequest) {
    sign_in();
    // A fraction, a text, a number too large for a signed 64-bit integer and a direction that is
    // not text are rejected while the arguments are decoded.
    for (const Json& args : {Json{{"page", 1.5}}, Json{{"page", "2"}},
                             Json{{"page", 18446744073709551615ull}}, Json{{"direction", 3}}}) {
        auto result = call("get_fax_history", args);
        ASSERT_FALSE(result) << args.dump();
        // rfind with position 0 tests whether the message starts with this prefix.
        EXPECT_EQ(result.error().rfind("invalid args `", 0), 0u) << result.error();
    }
    EXPECT_TRUE(fax->requests().empty());
}

TEST_F(FaxHistory, SeededMailboxesComeBackMergedWithTheirRealShapes) {
    sign_in();
    fax->seed_demo(kFaxUser, {"5555550100", "5555550101"});
    for (auto shape :
         {standins::NumberListShape::ArrayOfStrings, standins::NumberListShape::NumbersObjects}) {
        fax->set_number_list_shape(shape);
        fax->set_fax_list_shape(standins::FaxListShape::BareArray);
        // The service now sends numeric ids, yet ids_of reads each id as a string and would throw
        // on a number, so this also checks the conversion.
        fax->set_ids_as_numbers(true);
        const Json result = history();
        EXPECT_FALSE(result.contains("error"));
        EXPECT_GT(result.at("total").get<int>(), 0);
        std::set<std::string> unique;
        // insert().second is false for an id already in the set, which makes a duplicate row fail
        // here.
        for (const auto& id : ids_of(result)) EXPECT_TRUE(unique.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace quorvel::testing
