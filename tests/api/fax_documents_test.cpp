/*
 * Tests the commands that fetch a fax as PDF or thumbnail and the one that tags faxes, by calling
 * them by name and then looking at what the test servers received. The cases separate two kinds of
 * failure: a rejected call, which has no result, and a failure reported in-band, where the call
 * succeeds and its JSON carries the error. Several tests also check that nothing was sent at all.
 */
#include "api/skyswitch/fax_documents.h"

#include <gtest/gtest.h>

#include "api/fax_fixture.h"
#include "common/base64.h"

namespace quorvel::testing {
namespace {

using standins::Scripted;
namespace fax_ep = standins::fax;

class FaxDocuments : public FaxFixture {
  protected:
    // Stores one inbound fax on the test server and returns its id, which the tests put into
    // arguments and expected paths.
    std::string add_inbound() {
        return fax->add_fax({.mailbox = kFaxUser,
                             .direction = "inbound",
                             .caller_id = "5555550199",
                             .destination = "5555550100"});
    }
};

TEST_F(FaxDocuments, PdfByIdComesBackAsBase64) {
    sign_in();
    const std::string id = add_inbound();
    auto result = call("get_fax_pdf", {{"fax_id", id}});
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(result->contains("error")) << result->dump();
    auto bytes = base64_decode(result->at("data").get<std::string>());
    ASSERT_TRUE(bytes);
    // A real PDF starts with these four characters, so this shows that the decoded bytes are the
    // document and not an error page.
    EXPECT_EQ(bytes->rfind("%PDF", 0), 0u);
    ASSERT_EQ(fax->requests_to(fax_ep::kPdf).size(), 1u);
    EXPECT_EQ(fax->requests_to(fax_ep::kPdf)[0].path, "/users/100@fax.test/faxes/" + id + "/pdf");
}

// Once signed in, backend errors and an empty id come back in-band with empty data. Only leaving
// out the required fax_id rejects the call, even when a link is given.
TEST_F(FaxDocuments, PdfFailuresInBandAndRejected) {
    sign_in();
    fax->script(fax_ep::kPdf, Scripted::reply(404, "no such fax", "text/plain"));
    auto missing = call("get_fax_pdf", {{"fax_id", "404"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->dump(), R"({"data":"","error":"HTTP 404: no such fax"})");

    // A 200 with an empty body is not an error: the data is empty and there is no "error" key.
    fax->script(fax_ep::kPdf, Scripted::reply(200, "", "application/pdf"));
    EXPECT_EQ(call("get_fax_pdf", {{"fax_id", "1"}})->dump(), R"({"data":""})");

    auto no_id = call("get_fax_pdf", {{"fax_id", ""}});
    ASSERT_TRUE(no_id);
    EXPECT_EQ(no_id->dump(), R"({"data":"","error":"No fax_id or user"})");

    EXPECT_FALSE(call("get_fax_pdf", {{"pdf_url", fax->base_url() + "/x"}}));  // fax_id is required
}

// Pins the order of the checks. Without a fax user even an empty id is rejected for the missing
// user, whereas the signed-in test above gets the in-band text for the same argument. After
// connect() the call gets as far as the bearer token and stops there.
TEST_F(FaxDocuments, PdfWithoutFaxUserOrToken) {
    auto no_user = call("get_fax_pdf", {{"fax_id", ""}});
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error(), "no fax_user configured");
    connect();
    auto no_bearer = call("get_fax_pdf", {{"fax_id", "1"}});
    ASSERT_FALSE(no_bearer);
    EXPECT_EQ(no_bearer.error(), "no bearer token \u2014 authenticate first");
    EXPECT_TRUE(fax->requests().empty());
}

// The slash in the id is sent as %2F, so "../numberlist" stays inside the faxes path and still
// reaches the PDF endpoint instead of climbing to another one.
TEST_F(FaxDocuments, IdsStayOnePathSegment) {
    sign_in();
    call("get_fax_pdf", {{"fax_id", "../numberlist"}});
    const auto all = fax->requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].path, "/users/100@fax.test/faxes/..%2Fnumberlist/pdf");
    EXPECT_EQ(all[0].endpoint, fax_ep::kPdf);
}

// The second server is of the same kind and the link's path has the usual form, so only the origin
// differs. Neither server may see a request: the refused link must not fall back to fetching by
// fax_id either.
TEST_F(FaxDocuments, OffOriginLinksReachNoServer) {
    sign_in();
    standins::FaxServiceStandin elsewhere;
    elsewhere.start();
    const std::string foreign = elsewhere.base_url() + "/users/100@fax.test/faxes/1/pdf";

    auto pdf = call("get_fax_pdf", {{"fax_id", "1"}, {"pdf_url", foreign}});
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(pdf->at("data"), "");
    EXPECT_EQ(pdf->at("error"), skyswitch::kOffOriginUrl);
    auto thumb = call("get_fax_thumbnail", {{"thumbnail_url", foreign}});
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->dump(), R"({"thumbnail":null})");
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(fax->requests().empty());
    elsewhere.stop();
}

// A link on the service's own origin is enough by itself: the fax user is emptied and the id left
// blank, so only the link can lead to the document.
TEST_F(FaxDocuments, SameOriginLinkNeedsNoFaxUser) {
    sign_in();
    const std::string id = add_inbound();
    const auto stored = fax->fax(id);
    ASSERT_TRUE(stored);
    const std::string link = fax->base_url() + "/users/100@fax.test/faxes/" + id;
    {
        // The guard ends with this block, so the lock is not held during the calls below.
        std::unique_lock guard(auth->lock);
        auth->state.fax_user = "";
    }
    auto pdf = call("get_fax_pdf", {{"fax_id", ""}, {"pdf_url", link + "/pdf"}});
    ASSERT_TRUE(pdf) << pdf.error();
    // A failed decode turns into an empty string here and shows up as a mismatch with the stored
    // document.
    EXPECT_EQ(base64_decode(pdf->at("data").get<std::string>()).value_or(""), stored->pdf);
    auto thumb = call("get_fax_thumbnail", {{"thumbnail_url", link + "/thumbnail"}});
    ASSERT_TRUE(thumb);
    ASSERT_TRUE(thumb->at("thumbnail").is_string());
    EXPECT_EQ(base64_decode(thumb->at("thumbnail").get<std::string>()).value_or(""),
              stored->thumbnail);
}

// Unlike the PDF command, this one neither rejects nor explains: no arguments, no sign-in and a
// 500 from the backend all give the same null.
TEST_F(FaxDocuments, ThumbnailIsNullOnEveryFailure) {
    EXPECT_EQ(call("get_fax_thumbnail", Json::object())->dump(), R"({"thumbnail":null})");
    EXPECT_EQ(call("get_fax_thumbnail", {{"fax_id", "1"}})->dump(), R"({"thumbnail":null})");
    EXPECT_TRUE(fax->requests().empty());  // signed out: nothing sent

    sign_in();
    const std::string id = add_inbound();
    auto ok = call("get_fax_thumbnail", {{"fax_id", id}});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->at("thumbnail").is_string());
    fax->script(fax_ep::kThumbnail, Scripted::reply(500, "down"));
    EXPECT_EQ(call("get_fax_thumbnail", {{"fax_id", id}})->dump(), R"({"thumbnail":null})");
}

// Covers the two argument forms. A single fax_id with source becomes a one-element list with a
// null device_id; when "tags" is given, it replaces the single form and the fax_id next to it is
// not tagged.
TEST_F(FaxDocuments, TagFaxWritesTagsAtTheBackend) {
    connect();
    auto one = call("tag_fax", {{"fax_id", "61"}, {"source", "crx"}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->at("ok"), true);
    auto lookups = account->requests_to(standins::account::kFaxtagsTag);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].json_body(),
              Json::parse(R"({"tags":[{"device_id":null,"fax_id":"61","source":"crx"}]})"));

    auto list =
        call("tag_fax", {{"fax_id", "ignored"}, {"tags", Json::parse(R"([["62","lrx"]])")}});
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(account->tags(kFaxUser).count("62"), 1u);
    EXPECT_EQ(account->tags(kFaxUser).count("ignored"), 0u);

    // Even an empty list is sent, as the scripted 500 comes back, and the backend's failure is
    // reported in-band with ok false.
    account->script(standins::account::kFaxtagsTag,
                    standins::Scripted::reply(500, "boom", "text/plain"));
    EXPECT_EQ(call("tag_fax", {{"tags", Json::array()}})->dump(),
              R"({"ok":false,"upserted":0,"error":"HTTP 500: boom"})");
}

// Arguments are checked before the token: first fax_id, then source, and only a complete call gets
// the authentication error. A tag given as an array may leave out its last element, as
// ["62","lrx"] above does, but one element is too short.
TEST_F(FaxDocuments, TagFaxArgumentFailures) {
    EXPECT_EQ(call("tag_fax", {{"source", "crx"}}).error(), "fax_id required");
    EXPECT_EQ(call("tag_fax", {{"fax_id", "1"}}).error(), "source required");
    EXPECT_EQ(call("tag_fax", {{"fax_id", "1"}, {"source", "crx"}}).error(),
              "no JWT token \u2014 authenticate first");
    auto bad = call("tag_fax", {{"tags", Json::parse(R"([["1"]])")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid args `tags` for command `tag_fax`: invalid length 1, expected struct FaxTag "
              "with 3 elements");
    EXPECT_TRUE(account->requests_to(standins::account::kFaxtagsTag).empty());
}

}  // namespace
}  // namespace quorvel::testing
