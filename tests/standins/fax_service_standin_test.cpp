#include "standins/fax_service_standin.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "standins/account_standin.h"
#include "standins/fax_documents.h"
#include "standins/test_http.h"

namespace quorvel::standins {
namespace {

using testing::get;
using testing::http;
using testing::post_json;
using Json = nlohmann::json;

constexpr const char* kUser = "100@fax.test";
constexpr const char* kSecond = "101@fax.test";

// The seeded account owns two numbers with a mailbox each, and a second account owns one. That
// lets the tests tell a live token used on the wrong mailbox from a token nobody issued.
class FaxServiceStandinTest : public ::testing::Test {
  protected:
    FaxServiceStandinTest() {
        account.add_account(kUser, "1234567890", {"5555550100", "5555550101"});
        account.add_account("200@other.test", "2222222222", {"5555550200"});
        account.start();
        fax.use_account(&account);
        fax.seed_demo(kUser, {"5555550100", "5555550101"});
        fax.add_mailbox({"200@other.test", "5555550200", "200", "200@other.test"});
        fax.start();
        bearer = bearer_for(kUser, "1234567890");
    }

    // Signs in with two dependent calls: /init exchanges the account token for a JWT, and /bearer,
    // called with that JWT and a null JSON body, returns the bearer token.
    std::string bearer_for(const std::string& user, const std::string& token) {
        auto init =
            post_json(account.base_url() + "/init",
                      {{"fax_user", user}, {"authentication_token", token}, {"device_id", "d"}});
        auto r = post_json(account.base_url() + "/bearer", Json(), init.json()["jwt_token"]);
        return r.json()["bearer_token"];
    }

    testing::Reply fetch(const std::string& path) const {
        return get(fax.base_url() + path, bearer);
    }

    // Members are destroyed in reverse order, so fax goes before the account it points to. Keep
    // account declared above it.
    AccountStandin account;
    FaxServiceStandin fax;
    std::string bearer;
};

// Every cross-reference offset must point at its object, or viewers fall back to repair mode.
void expect_well_formed_pdf(const std::string& pdf, int pages) {
    ASSERT_EQ(pdf.rfind("%PDF-1.", 0), 0u);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
    EXPECT_EQ(count_pdf_pages(pdf), pages);
    const auto startxref = pdf.rfind("startxref\n");
    // The last startxref in a PDF is the one that counts, hence rfind. The keyword and its newline
    // take 10 characters, and the number after them is the table's byte offset.
    const auto xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    // The line after "xref" holds the first object number and the entry count. With "0 6" the text
    // after the space gives 6, so objects 1 to 5 are checked.
    const auto count = std::stoi(pdf.substr(pdf.find(' ', xref) + 1));
    auto line = pdf.find('\n', pdf.find('\n', xref + 5) + 1) + 1;  // skip object 0
    // Table entries are 20 bytes long and start with a 10-digit offset, so adding 20 reaches the
    // next one. For object 12 the text at the offset must be "12 0 obj", which is 2 + 6 = 8
    // characters.
    for (int obj = 1; obj < count; ++obj, line += 20) {
        const auto offset = std::stoul(pdf.substr(line, 10));
        EXPECT_EQ(
            pdf.compare(offset, std::to_string(obj).size() + 6, std::to_string(obj) + " 0 obj"), 0)
            << "object " << obj;
    }
}

// Walks the chunks and checks each one's CRC, which covers type and data but not the length. The
// signature (8 bytes) and the header chunk (4 + 4 + 13 + 4) already take 33 bytes.
void expect_valid_png(const std::string& png) {
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    for (std::size_t at = 8; at < png.size();) {
        // The length is big-endian. Each byte passes through uint8_t first, because a char of 0x80
        // or more may be negative and would smear its sign over the higher bits.
        const auto len = (std::uint32_t(std::uint8_t(png[at])) << 24) |
                         (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                         (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
                         std::uint8_t(png[at + 3]);
        const std::string typed = png.substr(at + 4, 4 + len);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
        const auto stored = png.substr(at + 8 + len, 4);
        EXPECT_EQ(std::uint8_t(stored[3]), crc & 0xFF) << typed.substr(0, 4);
        at += 12 + len;
    }
}

TEST_F(FaxServiceStandinTest, SeedIsServedWithRealDocuments) {
    auto numbers = fetch("/users/100@fax.test/faxes/numberlist");
    ASSERT_EQ(numbers.status, 200);
    ASSERT_EQ(numbers.json()["data"].size(), 2u);
    EXPECT_EQ(numbers.json()["data"][1]["mailbox"], kSecond);

    std::size_t total = 0;
    for (const char* box : {kUser, kSecond}) {
        for (const char* direction : {"inbound", "outbound"}) {
            auto list = fetch(std::string("/users/") + box + "/faxes/" + direction + "?page=1");
            ASSERT_EQ(list.status, 200) << list.body;
            const auto data = list.json()["data"];
            ASSERT_FALSE(data.empty()) << box << " " << direction;
            total += data.size();
            for (std::size_t i = 1; i < data.size(); ++i) {
                EXPECT_GE(data[i - 1]["created_at"].get<std::string>(),
                          data[i]["created_at"].get<std::string>());
            }
            // The links in the rows are fetched as they are, with the same token.
            auto pdf = get(data[0]["pdf"], bearer);
            ASSERT_EQ(pdf.status, 200);
            EXPECT_EQ(pdf.content_type, "application/pdf");
            expect_well_formed_pdf(pdf.body, data[0]["pages"].get<int>());
            auto png = get(data[0]["thumbnail"], bearer);
            EXPECT_EQ(png.content_type, "image/png");
            expect_valid_png(png.body);
        }
    }
    // Other tests here show 3 and 2 seeded inbound faxes, which leaves 4 outbound over both
    // mailboxes. A change to the demo data must be carried over to this total.
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/99999/pdf").status, 404);
}

// The refusals are distinct: 401 for a missing, unknown or expired token, 403 for a live token of
// another account, and 404 for a mailbox that does not exist.
TEST_F(FaxServiceStandinTest, OnlyTokensTheAccountIssuedOpenTheirOwnMailboxes) {
    const std::string list = fax.base_url() + "/users/100@fax.test/faxes/inbound?page=1";
    EXPECT_EQ(get(list).status, 401);
    EXPECT_EQ(get(list, "sk_forged").status, 401);
    EXPECT_EQ(get(list, bearer_for("200@other.test", "2222222222")).status, 403);
    EXPECT_EQ(get(list, bearer).status, 200);
    EXPECT_EQ(fetch("/users/nobody@fax.test/faxes/inbound?page=1").status, 404);
    EXPECT_EQ(get(list, account.issue_session(kUser).bearer_token).status, 200);
    // Has to come last, because it invalidates the token the requests above rely on.
    account.expire_bearer_tokens();
    EXPECT_EQ(get(list, bearer).status, 401);
}

TEST_F(FaxServiceStandinTest, NumberListComesInEveryAcceptedShape) {
    // nlohmann turns a braced list into an object when every element is a two-element list
    // starting with a string, and into an array otherwise. So {kUser, kSecond} becomes an array of
    // two strings.
    struct Case {
        NumberListShape shape;
        Json expected;
    } cases[] = {
        {NumberListShape::DataObjects,
         {{"data",
           {{{"extension", "100"}, {"mailbox", kUser}, {"number", "5555550100"}},
            {{"extension", "101"}, {"mailbox", kSecond}, {"number", "5555550101"}}}}}},
        {NumberListShape::ArrayOfStrings, {kUser, kSecond}},
        {NumberListShape::ObjectsNumberOnly,
         {{"data", {{{"number", "5555550100"}}, {{"number", "5555550101"}}}}}},
    };
    for (const auto& c : cases) {
        fax.set_number_list_shape(c.shape);
        EXPECT_EQ(fetch("/users/100@fax.test/faxes/numberlist").json(), c.expected);
    }
    for (auto [shape, key] : {std::pair{NumberListShape::NumbersObjects, "numbers"},
                              std::pair{NumberListShape::MailboxesObjects, "mailboxes"},
                              std::pair{NumberListShape::ExtensionsObjects, "extensions"}}) {
        fax.set_number_list_shape(shape);
        EXPECT_EQ(fetch("/users/100@fax.test/faxes/numberlist").json()[key].size(), 2u) << key;
    }
    fax.set_number_list_shape(NumberListShape::ArrayOfObjects);
    EXPECT_TRUE(fetch("/users/100@fax.test/faxes/numberlist").json().is_array());

    // A mailbox named by its number is served like the one named by its name.
    auto by_number = fetch("/users/5555550101/faxes/inbound?page=1").json();
    EXPECT_EQ(by_number["data"].size(), 2u);
}

TEST_F(FaxServiceStandinTest, FaxListPagesShapesAndNewFaxes) {
    // This inbox is seeded with three faxes. The new one makes four, so a page size of 2 gives two
    // full pages and an empty third.
    fax.set_page_size(2);
    const auto id = fax.place_inbound_fax(kUser, "+1 212 555 0199", 2);
    auto page1 = fetch("/users/100@fax.test/faxes/inbound?page=1").json();
    ASSERT_EQ(page1["data"].size(), 2u);
    EXPECT_EQ(page1["data"][0]["id"], id);
    EXPECT_EQ(page1["data"][0]["destination"], "5555550100");
    EXPECT_EQ(page1["total"], 4);
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/inbound?page=2").json()["data"].size(), 2u);
    EXPECT_TRUE(fetch("/users/100@fax.test/faxes/inbound?page=3").json()["data"].empty());
    // Page numbers below 1 give an empty list like those past the end, while text that is not a
    // number is an error.
    EXPECT_TRUE(fetch("/users/100@fax.test/faxes/inbound?page=0").json()["data"].empty());
    EXPECT_TRUE(fetch("/users/100@fax.test/faxes/inbound?page=-2").json()["data"].empty());
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/inbound?page=x").status, 400);

    fax.set_fax_list_shape(FaxListShape::BareArray);
    fax.set_ids_as_numbers(true);
    auto bare = fetch("/users/100@fax.test/faxes/inbound?page=1").json();
    ASSERT_TRUE(bare.is_array());
    EXPECT_EQ(bare[0]["id"], std::stoll(id));
}

// The id holds a slash, a space and a question mark on purpose. Decoding the path before splitting
// it would turn the slash into a segment border, and a bare question mark would start the query.
TEST_F(FaxServiceStandinTest, PathValuesAreSingleDecodedSegments) {
    StoredFax odd;
    odd.id = "a/b c?";
    odd.mailbox = kUser;
    odd.direction = "inbound";
    fax.add_fax(odd);
    auto pdf = fetch("/users/100%40fax.test/faxes/a%2Fb%20c%3F/pdf");
    EXPECT_EQ(pdf.status, 200);
    expect_well_formed_pdf(pdf.body, 1);
    EXPECT_EQ(fax.requests_to(fax::kPdf).back().path,
              "/users/100%40fax.test/faxes/a%2Fb%20c%3F/pdf");
    auto row = fetch("/users/100@fax.test/faxes/inbound?page=1").json()["data"];
    // The fax was added without a creation time, so its row is searched for by id. The link must
    // carry the escapes again, or a client following it unchanged would miss the document.
    const auto it =
        std::find_if(row.begin(), row.end(), [](const Json& f) { return f["id"] == "a/b c?"; });
    ASSERT_NE(it, row.end());
    EXPECT_NE((*it)["pdf"].get<std::string>().find("/faxes/a%2Fb%20c%3F/pdf"), std::string::npos);
}

TEST_F(FaxServiceStandinTest, MultipartSendIsRecordedPartByPartAndListed) {
    const std::string pdf = make_fax_pdf(3, "cover and letter");
    const std::vector<testing::FilePart> files = {
        {"filename[0]", "letter.pdf", "application/pdf", pdf},
        {"filename[1]", "scan.tiff", "image/tiff", std::string(1000, 'x')},
    };
    auto r = http("POST", fax.base_url() + "/users/100@fax.test/faxes/send", "",
                  {"Authorization: Bearer " + bearer},
                  {{"caller_id", "5555550101"}, {"destination", "12125550147"}}, files);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.json()["id"];

    auto sent = fax.requests_to(fax::kSend);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].parts.size(), 4u);
    const char* names[] = {"caller_id", "destination", "filename[0]", "filename[1]"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[0].parts[i].name, names[i]);
    EXPECT_EQ(sent[0].parts[1].content, "12125550147");
    EXPECT_EQ(sent[0].parts[2].filename, "letter.pdf");
    EXPECT_EQ(sent[0].parts[2].content_type, "application/pdf");
    EXPECT_EQ(sent[0].parts[2].size, pdf.size());
    EXPECT_EQ(sent[0].parts[3].size, 1000u);
    EXPECT_TRUE(sent[0].body.empty());

    // It joins the outbound list of the caller id's mailbox, with its pages counted.
    auto out = fetch("/users/101@fax.test/faxes/outbound?page=1").json()["data"];
    // The fax was posted to the URL of mailbox 100 but is listed under 101, because the caller id
    // 5555550101 belongs to 101. New faxes come first in the list.
    EXPECT_EQ(out[0]["id"], id);
    EXPECT_EQ(out[0]["status"], "queued");
    // Three pages from the PDF plus one for the TIFF.
    EXPECT_EQ(out[0]["pages"], 4);
    EXPECT_EQ(get(out[0]["pdf"], bearer).body, pdf);

    auto missing = http("POST", fax.base_url() + "/users/100@fax.test/faxes/send", "",
                        {"Authorization: Bearer " + bearer}, {{"caller_id", "5555550101"}}, files);
    EXPECT_EQ(missing.status, 400);
}

// Listing drives the progress: each fetch moves the fax one status along the given sequence before
// it answers. status_of() therefore changes state, and the number and order of its calls matter.
TEST_F(FaxServiceStandinTest, SentFaxesMoveOnOneStatusPerListingOrWhenTold) {
    fax.set_sent_fax_progress({"sending", "delivered"});
    auto send = [&] {
        auto r = http("POST", fax.base_url() + "/users/100@fax.test/faxes/send", "",
                      {"Authorization: Bearer " + bearer},
                      {{"caller_id", "5555550100"}, {"destination", "5555550199"}},
                      {{"filename[0]", "a.pdf", "application/pdf", make_fax_pdf(1, "a")}});
        return r.json()["id"].get<std::string>();
    };
    const std::string first = send();
    auto status_of = [&](const std::string& id) {
        const Json listed = fetch("/users/100@fax.test/faxes/outbound?page=1").json();
        for (const auto& f : listed["data"]) {
            if (f["id"] == id) return f["status"].get<std::string>();
        }
        return std::string("(not listed)");
    };
    EXPECT_EQ(status_of(first), "sending");
    EXPECT_EQ(status_of(first), "delivered");
    EXPECT_EQ(status_of(first), "delivered") << "the last status stays";

    const std::string second = send();
    EXPECT_TRUE(fax.set_fax_status(second, "failed"));
    EXPECT_EQ(status_of(second), "failed") << "a status set by hand is not moved on";
    EXPECT_FALSE(fax.set_fax_status("no-such-fax", "failed"));
}

TEST_F(FaxServiceStandinTest, ScriptedFaultsPerEndpoint) {
    // An answer meant for one mailbox's list waits in the queue while other lists pass.
    fax.script(fax::kFaxList, Scripted::reply(503).for_path("/users/101@fax.test/faxes/inbound"));
    // This path does not start with the scripted prefix, so the 503 stays queued. The inbound
    // request after it matches and uses it up.
    EXPECT_EQ(fetch("/users/101@fax.test/faxes/outbound?page=1").status, 200);
    EXPECT_EQ(fetch("/users/101@fax.test/faxes/inbound?page=1").status, 503);
    fax.clear_requests();
    // These two list entries have no path condition, so they go out in order: 401 to the first
    // list request, the dropped connection to the second. The third finds the queue empty and is
    // answered normally.
    fax.script(fax::kFaxList, Scripted::reply(401, R"({"error":"token expired"})"));
    fax.script(fax::kFaxList, Scripted::drop());
    fax.script(fax::kThumbnail, Scripted::reply(500, "boom", "text/plain"));
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/inbound?page=1").status, 401);
    EXPECT_NE(fetch("/users/100@fax.test/faxes/outbound?page=1").code, CURLE_OK);
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/inbound?page=1").status, 200);
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/61230/thumbnail").status, 500);
    EXPECT_EQ(fetch("/users/100@fax.test/faxes/61230/thumbnail").status, 200);
    // Requests are recorded before a script is looked up, so the refused and the dropped one count
    // too.
    EXPECT_EQ(fax.request_count(fax::kFaxList), 3u);

    // A dropped upload is still recorded whole, and sends nothing on to the outbound list.
    fax.script(fax::kSend, Scripted::drop());
    const auto before = fax.faxes(kUser, "outbound").size();
    auto dropped = http("POST", fax.base_url() + "/users/100@fax.test/faxes/send", "",
                        {"Authorization: Bearer " + bearer},
                        {{"caller_id", "5555550100"}, {"destination", "2125550147"}},
                        {{"filename[0]", "a.pdf", "application/pdf", make_fax_pdf(1, "a")}});
    EXPECT_NE(dropped.code, CURLE_OK);
    ASSERT_EQ(fax.request_count(fax::kSend), 1u);
    EXPECT_EQ(fax.requests_to(fax::kSend)[0].parts.size(), 3u);
    EXPECT_EQ(fax.faxes(kUser, "outbound").size(), before);
    EXPECT_EQ(fax.requests_to(fax::kFaxList)[1].params.find("page")->second, "1");
    EXPECT_EQ(fax.requests_to(fax::kFaxList)[0].header("Authorization"), "Bearer " + bearer);
}

}  // namespace
}  // namespace quorvel::standins
