/*
 * Pins down how loosely typed JSON from the fax service becomes mailboxes, fax rows, phone
 * numbers, status labels and dates. The functions are called directly, mostly from tables of input
 * and expected output, with no server involved. The common rule is leniency: a field of the wrong
 * type or an unreadable value gives an empty, zero or unchanged result, not an error. The date
 * tests depend on the process time zone, which their fixture sets and then puts back.
 */
#include "api/skyswitch/fax_records.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "api/json_text.h"

namespace quorvel::skyswitch {
namespace {

using Strings = std::vector<std::string>;

// Scalars become their plain text, so a numeric id such as 61231 can be used like a textual one.
// Null, arrays and objects all become the empty string.
TEST(JsonValueToText, EveryJsonKind) {
    EXPECT_EQ(json_value_to_text(Json("abc")), "abc");
    EXPECT_EQ(json_value_to_text(Json(61231)), "61231");
    EXPECT_EQ(json_value_to_text(Json(-5)), "-5");
    EXPECT_EQ(json_value_to_text(Json(2.5)), "2.5");
    EXPECT_EQ(json_value_to_text(Json(true)), "true");
    EXPECT_EQ(json_value_to_text(Json(nullptr)), "");
    EXPECT_EQ(json_value_to_text(nullptr), "");
    EXPECT_EQ(json_value_to_text(Json::parse("[1]")), "");
    EXPECT_EQ(json_value_to_text(Json::parse(R"({"a":1})")), "");
}

// One reply to the number-list request and the mailboxes expected from it. An empty reply means
// the request failed. The name becomes part of the test's name, so it has to be unique and made of
// letters and digits.
struct MailboxCase {
    const char* name;
    std::optional<Json> reply;
    const char* fax_user;
    Strings expected;
};

class MailboxShapes : public ::testing::TestWithParam<MailboxCase> {};

// The user's own mailbox is in the result whatever the reply was. If the reply lists it, it keeps
// its place: F@d stays second in A@d, F@d. If not, it goes in front, as G@d does.
TEST_P(MailboxShapes, ListsMailboxes) {
    const auto& c = GetParam();
    EXPECT_EQ(extract_mailboxes(c.reply, c.fax_user), c.expected);
}

// A null "data" lets the search go on to "numbers", but a "data" of another wrong type ends it.
// Inside an entry, "mailbox" is preferred to "extension", and a key whose value is already listed
// is passed over for the next: with a@d listed, {"mailbox":"a@d","uuid":"b@d"} yields b@d. A bare
// number counts as an entry, while a number under "number" is ignored. Names are compared by exact
// case.
INSTANTIATE_TEST_SUITE_P(
    NumberList, MailboxShapes,
    ::testing::Values(
        MailboxCase{"FailedRequest", std::nullopt, "u@d", {"u@d"}},
        MailboxCase{
            "ArrayOfStrings", Json::parse(R"(["a@d","","b@d"])"), "u@d", {"u@d", "a@d", "b@d"}},
        MailboxCase{"DataNullUsesNumbers",
                    Json::parse(R"({"data":null,"numbers":["a@d"]})"),
                    "u@d",
                    {"u@d", "a@d"}},
        MailboxCase{"DataStringStopsTheSearch",
                    Json::parse(R"({"data":"x","numbers":["a@d"]})"),
                    "u@d",
                    {"u@d"}},
        MailboxCase{"MailboxesMember",
                    Json::parse(R"({"mailboxes":[{"mailbox":"m@d"}]})"),
                    "u@d",
                    {"u@d", "m@d"}},
        MailboxCase{
            "ExtensionsMember", Json::parse(R"({"extensions":[101]})"), "u@d", {"u@d", "101"}},
        MailboxCase{"MailboxBeforeExtension",
                    Json::parse(R"([{"extension":"102","mailbox":"M@d"}])"),
                    "u@d",
                    {"u@d", "M@d"}},
        MailboxCase{"NumberKeyWithoutAt",
                    Json::parse(R"([{"user":"bob","number":"5555550100"}])"),
                    "u@d",
                    {"u@d", "5555550100"}},
        MailboxCase{"NumberAsJsonNumberInObject",
                    Json::parse(R"([{"number":5555550100}])"),
                    "u@d",
                    {"u@d"}},
        MailboxCase{
            "BareNumberEntry", Json::parse(R"([5555550100])"), "u@d", {"u@d", "5555550100"}},
        MailboxCase{"SkipsAlreadyListedMailboxKey",
                    Json::parse(R"(["a@d",{"mailbox":"a@d","uuid":"b@d"}])"),
                    "u@d",
                    {"u@d", "a@d", "b@d"}},
        MailboxCase{"DuplicatesAndOwnUserKeepPlace",
                    Json::parse(R"(["A@d","A@d","F@d"])"),
                    "F@d",
                    {"A@d", "F@d"}},
        MailboxCase{"OwnUserInsertedInFront",
                    Json::parse(R"(["A@d","A@d","F@d"])"),
                    "G@d",
                    {"G@d", "A@d", "F@d"}},
        MailboxCase{"CaseSensitive", Json::parse(R"(["a@d","A@d"])"), "u@d", {"u@d", "a@d", "A@d"}},
        MailboxCase{"OtherEntryKinds", Json::parse(R"([null,true,[1],{"x":1}])"), "u@d", {"u@d"}},
        MailboxCase{"ReplyOfOtherType", Json("text"), "u@d", {"u@d"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A list is either a bare array or the array under "data"; other wrappers give no items. The
// elements are not checked here, so the stray 2 still counts.
TEST(FaxListItems, AcceptedShapes) {
    EXPECT_EQ(fax_list_items(Json::parse(R"([{"id":1},2])")).size(), 2u);
    EXPECT_EQ(fax_list_items(Json::parse(R"({"data":[{"id":1}],"total":9})")).size(), 1u);
    EXPECT_TRUE(fax_list_items(Json::parse(R"({"data":null})")).empty());
    EXPECT_TRUE(fax_list_items(Json::parse(R"({"data":{"id":1}})")).empty());
    EXPECT_TRUE(fax_list_items(Json::parse(R"({"faxes":[1]})")).empty());
    EXPECT_TRUE(fax_list_items(Json("data")).empty());
}

// Formatting applies to ten digits, or to eleven that begin with 1, which is dropped. Other input
// comes back as it was: 25555550100 has eleven digits but begins with 2.
TEST(FormatPhoneNumber, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"5555550100", "(555) 555-0100"}, {"+1 (555) 555-0100", "(555) 555-0100"},
        {"5550100", "5550100"},           {"", ""},
        {"123456789012", "123456789012"}, {"25555550100", "25555550100"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(format_phone_number(in), out) << in;
}

// Non-digits are stripped first, and a leading 1 is removed from an eleven-digit number. With
// twelve digits the 1 stays. Short results such as 101 are kept, so extensions survive.
TEST(NormalizePhoneDigits, Cases) {
    EXPECT_EQ(normalize_phone_digits("1-555-555-0101"), "5555550101");
    EXPECT_EQ(normalize_phone_digits("123456789012"), "123456789012");
    EXPECT_EQ(normalize_phone_digits("ext 101"), "101");
    EXPECT_EQ(normalize_phone_digits(""), "");
}

// The status is matched without regard to case, and the special labels depend on the direction:
// "sending" is Pending when outbound but plain Sending when inbound. Other statuses have each
// underscore turned into a space and the first letter of each word raised, so "no__answer" keeps
// two spaces and "9lives" stays as it is.
TEST(NormalizeFaxStatus, Cases) {
    struct Case {
        const char* status;
        const char* direction;
        const char* label;
    } cases[] = {
        {"DELIVERED", "inbound", "Downloaded"},
        {"Delivered", "outbound", "Delivered"},
        {"Sending", "outbound", "Pending"},
        {"queued", "outbound", "Pending"},
        {"PENDING", "outbound", "Pending"},
        {"failed", "outbound", "Failed"},
        {"sending", "inbound", "Sending"},
        {"queued", "inbound", "Queued"},
        {"partially_sent", "outbound", "Partially Sent"},
        {"no__answer", "outbound", "No  Answer"},
        {"", "inbound", ""},
        {"failed", "Inbound", "Failed"},
        {"9lives_x", "outbound", "9lives X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_fax_status(c.status, c.direction), c.label)
            << c.status << "/" << c.direction;
    }
}

// Lets a test change the process-wide TZ variable and restores it afterwards, so that later tests
// in the same process see the original zone.
class LocalZone : public ::testing::Test {
  protected:
    void use_zone(const char* tz) {
        setenv("TZ", tz, 1);
        // The C library takes up a changed TZ through tzset().
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    // Read when the fixture is constructed, before a test can call use_zone. The value is copied
    // because setenv may invalidate the pointer from getenv, and nullopt keeps an unset variable
    // apart from an empty one.
    std::optional<std::string> saved_ = [] {
        const char* v = std::getenv("TZ");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
};

// Seconds are cut, not rounded: 23:59:59Z plus 5:30 is 05:29:59 the next day and shows as 05:29
// AM. Text without seconds or an offset, with a dot but no fraction digits, or with an impossible
// day such as 30 February comes back unchanged. 2262-04-11T23:47:16Z is the last whole second that
// signed 64-bit nanoseconds since 1970 can hold, so it is still formatted.
TEST_F(LocalZone, FormatsInstantsInTheComputersZone) {
    struct Case {
        const char* tz;
        const char* in;
        const char* out;
    } cases[] = {
        {"UTC", "2025-03-07T14:05:09Z", "2025-03-07 02:05 PM"},
        {"UTC", "2025-03-07T00:30:00Z", "2025-03-07 12:30 AM"},
        {"UTC", "2025-03-07t12:00:00.123456+00:00", "2025-03-07 12:00 PM"},
        {"UTC", "2025-03-07 14:05:09-05:00", "2025-03-07 07:05 PM"},
        {"America/New_York", "2025-03-07T14:05:09Z", "2025-03-07 09:05 AM"},
        // The zone's offset at the fax's own instant: daylight time began on 9 March 2025.
        {"America/New_York", "2025-03-10T14:05:09Z", "2025-03-10 10:05 AM"},
        {"Asia/Kolkata", "2025-03-07T23:59:59Z", "2025-03-08 05:29 AM"},
        {"UTC", "2025-03-07 14:05", "2025-03-07 14:05"},
        {"UTC", "2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},
        {"UTC", "2025-03-07T14:05:09", "2025-03-07T14:05:09"},
        {"UTC", "2025-03-07T14:05:09.Z", "2025-03-07T14:05:09.Z"},
        {"UTC", "not a date", "not a date"},
        {"UTC", "", ""},
        // Beyond what an instant holds: an unreadable date, shown as it came.
        {"UTC", "4052-12-19T06:45:46Z", "4052-12-19T06:45:46Z"},
        {"UTC", "1066-10-14T09:00:00Z", "1066-10-14T09:00:00Z"},
        {"UTC", "2262-04-11T23:47:16Z", "2262-04-11 11:47 PM"},
    };
    for (const auto& c : cases) {
        use_zone(c.tz);
        EXPECT_EQ(format_fax_date(c.in), c.out) << c.tz << " " << c.in;
    }
}

TEST(ParseRfc3339, OrdersByInstantAcrossOffsets) {
    auto a = parse_rfc3339("2025-03-07T14:00:00-05:00");
    auto b = parse_rfc3339("2025-03-07T18:30:00Z");
    ASSERT_TRUE(a && b);
    // a is 19:00Z and b is 18:30Z, so b is earlier although its text sorts after a's.
    EXPECT_LT(*b, *a);
    EXPECT_LT(*parse_rfc3339("2025-03-07T14:00:00.1Z"), *parse_rfc3339("2025-03-07T14:00:00.2Z"));
}

// For an inbound fax the caller is the other party and the destination is the own line; outbound
// swaps them. own_line_digits gives the own line as bare digits, the form that
// selected_number_set_from also produces.
TEST(BuildFaxRow, DirectionDecidesWhichEndIsWhich) {
    const Json fax =
        Json::parse(R"({"id":61231,"caller_id":"15555550100","destination":"5555550199",
        "created_at":"bad","pages":3,"status":"delivered","thumbnail":"t","pdf":"p"})");
    const FaxSummary in = build_fax_row(fax, "inbound");
    EXPECT_EQ(in.id, "61231");
    EXPECT_EQ(in.number, "(555) 555-0100");
    EXPECT_EQ(in.own_number, "(555) 555-0199");
    EXPECT_EQ(in.status, "Downloaded");
    EXPECT_EQ(own_line_digits(fax, "inbound"), "5555550199");
    const FaxSummary out = build_fax_row(fax, "outbound");
    EXPECT_EQ(out.number, "(555) 555-0199");
    EXPECT_EQ(out.own_number, "(555) 555-0100");
    EXPECT_EQ(out.status, "Delivered");
    EXPECT_EQ(own_line_digits(fax, "outbound"), "5555550100");

    // Comparing the text also fixes the order of the keys. An untagged row has no "source" key at
    // all, and a tagged one has it last.
    EXPECT_EQ(fax_summary_json(in).dump(),
              R"({"id":"61231","direction":"inbound","number":"(555) 555-0100",)"
              R"("ownNumber":"(555) 555-0199","date":"bad","pages":3,"status":"Downloaded",)"
              R"("thumbnailUrl":"t","pdfUrl":"p"})");
    FaxSummary tagged = in;
    tagged.source = "crx";
    EXPECT_EQ(fax_summary_json(tagged).back(), "crx");
}

// A page count is taken from an integer that fits in 64 signed bits. 2.0, "2" and
// 18446744073709551615 give 0 instead of being converted or wrapped, while -3 passes through. Text
// fields are just as strict: a status of 5 becomes empty, not "5".
TEST(BuildFaxRow, LenientFieldTypes) {
    struct Case {
        const char* fax;
        std::int64_t pages;
    } cases[] = {
        {R"({"pages":2.0})", 0},
        {R"({"pages":-3})", -3},
        {R"({"pages":"2"})", 0},
        {R"({"pages":18446744073709551615})", 0},
        {R"({})", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_fax_row(Json::parse(c.fax), "inbound").pages, c.pages) << c.fax;
    const auto row = build_fax_row(
        Json::parse(R"({"status":5,"thumbnail":1,"pdf":null,"created_at":7})"), "outbound");
    EXPECT_EQ(row.status, "");
    EXPECT_EQ(row.thumbnail_url, "");
    EXPECT_EQ(row.pdf_url, "");
    EXPECT_EQ(row.date, "");
}

// The setting may be a JSON array, the text of one, or a comma-separated text; here Json(R"(...)")
// is a text and Json::parse gives a real array. Entries are normalized and kept if ten digits
// remain, so 555-0100 and 25555550100 are dropped and "+1 555 555 0100" merges with 5555550100. In
// the fifth case the split pieces reduce to 5555550100 and 1, and the 1 is dropped.
TEST(SelectedNumberSet, StoredShapes) {
    using Set = std::set<std::string>;
    struct Case {
        Json stored;
        Set expected;
    } cases[] = {
        {Json(R"(["5555550100"])"), {"5555550100"}},
        {Json("5555550100, 1-555-555-0101"), {"5555550100", "5555550101"}},
        {Json::parse(R"(["555-0100"])"), {}},
        {Json::parse(R"(["5555550100", 15555550100, "+1 555 555 0100", "25555550100"])"),
         {"5555550100"}},
        {Json(R"(["5555550100", 1])"), {"5555550100"}},  // not an array of texts: split at ","
        {Json(nullptr), {}},
        {Json(""), {}},
        {Json(5555550100), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selected_number_set_from(c.stored), c.expected) << c.stored.dump();
}

}  // namespace
}  // namespace quorvel::skyswitch
