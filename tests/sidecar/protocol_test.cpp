/*
 * Pins down the line format used with the sidecar in both directions. Incoming text passes through
 * parse_line and then a reader for one kind of record, which gives nullopt when the record does
 * not fit. Outgoing records come from writers that produce a complete line with its newline.
 * Beside that path, answer_text_of cuts a result out as text, and is_bounded_json checks that such
 * text is one value of limited depth. The tests compare strings and values without a process or a
 * channel.
 */
#include "sidecar/protocol.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Nullopt covers both a line that is not JSON and a record the reader refuses, so a test through
// this helper cannot tell them apart. The two helpers below work the same way.
std::optional<RpcResponse> response(std::string_view line) {
    auto p = parse_line(line);
    return p ? read_rpc_response(*p) : std::nullopt;
}
std::optional<RpcEvent> event(std::string_view line) {
    auto p = parse_line(line);
    return p ? read_rpc_event(*p) : std::nullopt;
}
std::optional<SidecarRpcRequest> call(std::string_view line) {
    auto p = parse_line(line);
    return p ? read_sidecar_rpc_request(*p) : std::nullopt;
}

TEST(SidecarProtocol, ResponseReaderIsStrictAboutIdsAndRepeatedKeys) {
    struct Case {
        const char* line;
        bool readable;
        std::optional<std::uint64_t> id;
    };
    // Readable with an empty id means a valid record that carries no id, which is how an event
    // line reads here. An array is read by position as id, result, error: trailing items may be
    // missing, but a fourth is refused. The largest id is 2^64 - 1; one more is refused, not
    // wrapped.
    const Case cases[] = {
        {R"({"id":5,"result":1})", true, 5},
        {R"({"id":18446744073709551615,"result":1})", true, 18446744073709551615ULL},
        {R"({"id":18446744073709551616})", false, {}},  // beyond 64 bits
        {R"({"id":-1})", false, {}},
        {R"({"id":1.5})", false, {}},
        {R"({"id":"5","result":1})", false, {}},
        {R"({"id":null,"result":1})", true, {}},
        {R"({"id":5,"id":6})", false, {}},
        {R"({"id":5,"result":1,"result":2})", false, {}},
        {R"({"id":5,"extra":1,"extra":2})", true, 5},  // unlisted keys are ignored
        {R"({"event":"x"})", true, {}},
        {R"([5,1,null])", true, 5},
        {R"([5])", true, 5},
        {R"([5,1,null,4])", false, {}},
        {R"("text")", false, {}},
        {R"({"id":5} trailing)", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = response(c.line);
        ASSERT_EQ(r.has_value(), c.readable);
        if (r) {
            EXPECT_EQ(r->id, c.id);
        }
    }
}

// `depth` arrays inside the params of a request line.
std::string nested_request(int depth) {
    // A depth of 2 gives {"id":9,"method":"m","params":[[]]}, with the id ahead of the nested
    // part.
    return R"({"id":9,"method":"m","params":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
}

// The answers the core passes on as text: only the sidecar's own layout is taken apart without
// reading it; anything else is left to the full reader.
TEST(SidecarProtocol, AnswerTextIsTakenOnlyFromTheSidecarsOwnLayout) {
    struct Case {
        std::string line;
        std::optional<std::uint64_t> id;
        std::string result;
    };
    // An empty id means the function declines the line. That does not make the line wrong: the one
    // with result before id and the one with a space after the brace are valid JSON, but not in
    // the expected layout.
    const Case cases[] = {
        {R"({"id":7,"result":{"b":[1,2]}})", 7, R"({"b":[1,2]})"},
        {R"({"id":0,"result":null})", 0, "null"},
        {R"({"id":18446744073709551615,"result":"x"})", 18446744073709551615ull, R"("x")"},
        {R"({"id":007,"result":1})", std::nullopt, ""},
        {R"({"id":18446744073709551616,"result":1})", std::nullopt, ""},
        {R"({"result":1,"id":7})", std::nullopt, ""},
        {R"({"id":7,"error":"e"})", std::nullopt, ""},
        {R"({"id":7})", std::nullopt, ""},
        {R"({ "id":7,"result":1})", std::nullopt, ""},
        {R"({"id":"7","result":1})", std::nullopt, ""},
        {R"({"id":7,"result":1)", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = answer_text_of(c.line);
        ASSERT_EQ(got.has_value(), c.id.has_value());
        if (got) {
            EXPECT_EQ(got->id, *c.id);
            EXPECT_EQ(got->result, c.result);
        }
    }
    // What is handed on must be exactly one JSON value within the bound.
    EXPECT_TRUE(is_bounded_json(R"({"a":[1,{"b":null}]})", 3));
    EXPECT_FALSE(is_bounded_json(R"({"a":[1,{"b":null}]})", 2));
    // Text cut out by layout alone can run past the value: {"id":7,"result":1,"error":"e"} has
    // this between "result": and the last brace.
    EXPECT_FALSE(is_bounded_json(R"(1,"error":"e")", 3)) << "a layout with more after the value";
    EXPECT_FALSE(is_bounded_json(R"({"a":1},"id":2)", 3));
    EXPECT_FALSE(is_bounded_json("\"\xff\"", 3)) << "not UTF-8";
    EXPECT_FALSE(is_bounded_json("", 3));
    EXPECT_TRUE(is_bounded_json(" [] ", 1));
}

TEST(SidecarProtocol, LinesNestedTooDeeplyAreReadOnlyForTheirId) {
    struct Case {
        int depth;
        bool too_deep;
    };
    // The record object is the first level, so 127 arrays make 128.
    for (const Case c : {Case{127, false}, Case{128, true}, Case{100000, true}}) {
        SCOPED_TRACE(c.depth);
        auto p = parse_line(nested_request(c.depth));
        // Excess depth does not make parse_line fail. The line comes back flagged too_deep, the
        // record readers refuse it, and read_record_id still finds the id, so a waiting caller can
        // be told.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->too_deep, c.too_deep);
        EXPECT_EQ(read_rpc_request(*p).has_value(), !c.too_deep);
        EXPECT_EQ(read_record_id(*p, "id"), 9u);
    }
    auto deep_answer =
        parse_line(R"({"id":4,"result":)" + std::string(200, '[') + std::string(200, ']') + "}");
    ASSERT_TRUE(deep_answer && deep_answer->too_deep);
    EXPECT_FALSE(read_rpc_response(*deep_answer));
    EXPECT_FALSE(read_rpc_event(*deep_answer));
    EXPECT_EQ(read_record_id(*deep_answer, "id"), 4u);
}

TEST(SidecarProtocol, ResponseErrorsBecomeTextsAndNullMeansAbsent) {
    // A null error is treated as no error; otherwise this successful answer would count as failed.
    auto r = response(R"({"id":5,"result":1,"error":null})");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->error);
    EXPECT_EQ(*r->result, Json(1));

    r = response(R"({"id":5,"error":{"code":3}})");
    ASSERT_TRUE(r && r->error);
    EXPECT_EQ(rpc_error_text(*r->error), R"({"code":3})");
    // A string error is used as it is, without JSON quotes, while other values are written as
    // JSON.
    EXPECT_EQ(rpc_error_text(Json("plain")), "plain");
}

TEST(SidecarProtocol, EventAndCallReaders) {
    auto e = event(R"({"event":"fax_received","data":{"id":"9"}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->event, "fax_received");
    EXPECT_EQ(e->data, (Json{{"id", "9"}}));
    EXPECT_EQ(event(R"({"event":"sidecar_ready"})")->data, Json(nullptr));
    // Events can also be read by position, as name and then data.
    EXPECT_EQ(event(R"(["scan_progress",{"p":1}])")->event, "scan_progress");
    EXPECT_FALSE(event(R"({"data":1})"));
    EXPECT_FALSE(event(R"({"event":3})"));
    EXPECT_FALSE(event(R"({"event":"a","event":"b"})"));

    auto c = call(R"({"sidecar_rpc_id":3,"method":"auth.ping"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sidecar_rpc_id, 3u);
    EXPECT_EQ(c->method, "auth.ping");
    EXPECT_TRUE(c->params.is_null());
    EXPECT_EQ(call(R"([4,"auth.get_jwt",{}])")->sidecar_rpc_id, 4u);
    // Looks for the id among the record's own keys, so one nested inside data does not make the
    // line a call.
    EXPECT_FALSE(call(R"({"event":"x","data":{"sidecar_rpc_id":1}})"));
    EXPECT_FALSE(call(R"({"sidecar_rpc_id":3,"sidecar_rpc_id":4,"method":"m"})"));
    EXPECT_FALSE(call(R"({"sidecar_rpc_id":-3,"method":"m"})"));
    // The method is required, whereas params may be missing.
    EXPECT_FALSE(call(R"({"sidecar_rpc_id":3})"));
}

TEST(SidecarProtocol, WritersAreCompactWithRecordOrderAndSortedValues) {
    // The record's fields keep the order id, method, params, while keys inside params are sorted.
    // The newline inside the string must go out escaped, because a raw one would split the record
    // into two lines; é stays as plain UTF-8.
    Json params = Json::parse(R"({"b":1,"a":{"z":"é\n","y":[2.5,null]}})");
    EXPECT_EQ(*write_rpc_request(7, "reload_config", params),
              "{\"id\":7,\"method\":\"reload_config\",\"params\":{\"a\":{\"y\":[2.5,null],\"z\":"
              "\"é\\n\"},\"b\":1}}\n");
    EXPECT_EQ(*write_rpc_request(1, "scan", nullptr),
              "{\"id\":1,\"method\":\"scan\",\"params\":null}\n");
    // A null result is still written out, which keeps a successful reply distinct from one with an
    // error.
    EXPECT_EQ(*write_sidecar_rpc_reply(3, Json(nullptr)), "{\"host_rpc_id\":3,\"result\":null}\n");
    EXPECT_EQ(*write_sidecar_rpc_reply(3, tl::unexpected(std::string("no"))),
              "{\"host_rpc_id\":3,\"error\":\"no\"}\n");

    // A stray byte that is not UTF-8 costs that character, never the line.
    EXPECT_EQ(*write_rpc_request(1, "m", Json(std::string("a\xff"))),
              "{\"id\":1,\"method\":\"m\",\"params\":\"a\xEF\xBF\xBD\"}\n");
    // The same repair covers the event name and strings inside data. The 0xC3 starts a two-byte
    // character whose second byte is missing.
    EXPECT_EQ(*write_rpc_event("e\xfe", Json{{"k", "\xc3"}}),
              "{\"event\":\"e\xEF\xBF\xBD\",\"data\":{\"k\":\"\xEF\xBF\xBD\"}}\n");
}

TEST(SidecarProtocol, SidecarSideRecordsRoundTrip) {
    // The writer's trailing newline is still on the text, and parse_line accepts it.
    auto req = parse_line(*write_rpc_request(9, "echo", Json{{"k", 1}}));
    ASSERT_TRUE(req);
    auto r = read_rpc_request(*req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 9u);
    EXPECT_EQ(r->params, (Json{{"k", 1}}));

    auto reply = parse_line(*write_sidecar_rpc_reply(4, Json(nullptr)));
    auto rr = read_sidecar_rpc_reply(*reply);
    // The result must be present and hold null, unlike a null error, which reads as absent.
    ASSERT_TRUE(rr && rr->result);
    EXPECT_TRUE(rr->result->is_null());
    EXPECT_FALSE(rr->error);

    auto ev = parse_line(*write_rpc_event("scan_complete", Json{{"path", "/x"}}));
    EXPECT_EQ(read_rpc_event(*ev)->event, "scan_complete");
    auto resp = parse_line(*write_rpc_response(2, tl::unexpected(std::string("bad"))));
    EXPECT_EQ(rpc_error_text(*read_rpc_response(*resp)->error), "bad");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(SidecarProtocol, ReadingALineAsAnAnswerLeavesItReadableAsAnEvent) {
    // Without an id the line reads as an answer nobody asked for and is then read as an event. The
    // first reader must therefore leave the parsed line intact; moving values out of it would lose
    // the data checked below.
    auto line = parse_line(R"({"event":"fax_received","data":{"fax_id":"7"},"result":[1]})");
    ASSERT_TRUE(line);
    auto answer = read_rpc_response(*line);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->id);
    auto ev = read_rpc_event(*line);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->data, Json::parse(R"({"fax_id":"7"})"));
}

TEST(SidecarProtocol, ResultAndErrorLinesMatchTheOutcomeWriter) {
    const Json result = Json::parse(R"({"contacts":[{"b":1,"a":"x"}]})");
    // Ties the direct writers to the outcome writer byte for byte, so a change to one format must
    // be made in both. The literal further down fixes what those bytes are, with a sorted ahead of
    // b.
    EXPECT_EQ(*write_rpc_result(4, result), *write_rpc_response(4, result));
    EXPECT_EQ(*write_rpc_error(4, "no"), *write_rpc_response(4, tl::unexpected(std::string("no"))));
    EXPECT_EQ(*write_rpc_result(4, result),
              "{\"id\":4,\"result\":{\"contacts\":[{\"a\":\"x\",\"b\":1}]}}\n");
}

}  // namespace
}  // namespace quorvel
