/*
 * Turns lines of JSON into records and records back into lines. parse_line builds a ParsedLine
 * that the record readers share: members looks up a record's keys by position, and each reader
 * then checks types and fills its struct. answer_text_of and is_bounded_json form a shorter way
 * for large answers, which finds the result as text and checks it without building a value. The
 * writers append keys in a fixed order inside build_line, which adds the line feed and turns a
 * JSON exception into an error. No state outlives a call.
 */
#include "sidecar/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "common/json_depth.h"

namespace quorvel {

namespace {

// Gives a whole line or an error: when the JSON writer throws halfway, for instance on text that
// is not UTF-8, the partly filled buffer is dropped.
template <class Build>
LineResult build_line(Build&& build) {
    std::string buf;
    buf.reserve(128);
    try {
        build(buf);
    } catch (const Json::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
    buf.push_back('\n');
    return buf;
}

// The members of a record by position, whether it came as an object or as an array. Null and
// absent both read as nullptr. `min_len` is how many array elements the required members need.
template <std::size_t N>
std::optional<std::array<const Json*, N>> members(const ParsedLine& line,
                                                  const std::array<std::string_view, N>& names,
                                                  std::size_t min_len) {
    // The pointers lead into line.value, so they hold while that value is neither changed nor
    // destroyed.
    std::array<const Json*, N> out{};
    if (line.too_deep) return std::nullopt;
    const Json& v = line.value;
    if (v.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            const auto& rep = line.repeated_keys;
            // Only a listed key counts: {"id":1,"id":2} is refused, while a repeated key the
            // record does not list is ignored.
            if (std::find(rep.begin(), rep.end(), names[i]) != rep.end()) return std::nullopt;
            auto it = v.find(names[i]);
            if (it != v.end() && !it->is_null()) out[i] = &*it;
        }
        return out;
    }
    if (v.is_array()) {
        // With three names and a min_len of 2, [7,"m"] fits and leaves the third slot nullptr,
        // while [7] and four elements are refused.
        if (v.size() < min_len || v.size() > N) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_null()) out[i] = &v[i];
        }
        return out;
    }
    return std::nullopt;
}

// Parsed non-negative integers arrive as unsigned; the second test takes non-negative values
// stored as signed. So 7 passes, while -1, 7.0 and "7" do not.
std::optional<std::uint64_t> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    return std::nullopt;
}

// A request-shaped record: an id, a method and optional params.
template <class R>
std::optional<R> read_call(const ParsedLine& line, std::string_view id_key,
                           std::uint64_t R::*id_field) {
    auto m = members<3>(line, {id_key, "method", "params"}, 2);
    if (!m) return std::nullopt;
    auto [id, method, params] = *m;
    if (id == nullptr || method == nullptr || !method->is_string()) return std::nullopt;
    auto n = as_u64(*id);
    if (!n) return std::nullopt;
    R r;
    r.*id_field = *n;
    r.method = method->get<std::string>();
    r.params = params != nullptr ? *params : Json(nullptr);
    return r;
}

}  // namespace

namespace {

// The plain DOM builder with the two watches a line needs: keys repeated at the top level, and
// the depth bound. A parser callback would do both, but nlohmann then builds through its callback
// parser, three times slower on a line of megabytes (a whole address book). A line that breaks
// the bound stops here and is read again through the callback, which keeps what lies above it.
class LineSax {
  public:
    // Passing false makes the builder report errors by return value instead of throwing. It writes
    // straight into out.value, so `out` must outlive this object.
    explicit LineSax(ParsedLine& out) : out_(out), dom_(out.value, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return dom_.number_float(v, s);
    }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    // open() runs first, so a container over the bound is never handed to the builder, and the
    // false it returns ends the parse.
    bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(std::string& k) {
        // A key at depth 1 belongs to the top-level object, since arrays have no keys.
        // {"a":{"x":1},"b":{"x":2}} records no repeat: both x keys lie at depth 2.
        if (depth_ == 1 && !seen_.insert(k).second) out_.repeated_keys.push_back(k);
        return dom_.key(k);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    bool too_deep() const { return too_deep_; }

  private:
    bool open() {
        // Checked before counting, so exactly kMaxJsonDepth nested containers pass. The flag lets
        // parse_line tell this stop from a syntax error, which also ends in false.
        if (depth_ >= kMaxJsonDepth) {
            too_deep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    ParsedLine& out_;
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::set<std::string> seen_;
    int depth_ = 0;
    bool too_deep_ = false;
};

std::optional<ParsedLine> parse_line_with_callback(std::string_view line);

}  // namespace

namespace {

// Reads a value through without keeping anything of it, counting how deep it nests.
class CheckSax {
  public:
    explicit CheckSax(int max_depth) : max_depth_(max_depth) {}
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool key(std::string&) { return true; }
    // Counts first, then compares: with a bound of 1, [5] passes and [[5]] stops the parse.
    bool start_object(std::size_t) { return ++depth_ <= max_depth_; }
    bool start_array(std::size_t) { return ++depth_ <= max_depth_; }
    bool end_object() { return --depth_ >= 0; }
    bool end_array() { return --depth_ >= 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    int max_depth_;
    int depth_ = 0;
};

}  // namespace

// Traced on {"id":12,"result":[1]}: the head is cut, two digits give id 12, the result key is cut,
// and dropping the last brace leaves [1]. Other spacing or key order fails a comparison. With an
// error member behind the result, the text returned is no longer one JSON value, which
// is_bounded_json then refuses.
std::optional<AnswerText> answer_text_of(std::string_view line) {
    constexpr std::string_view kHead = R"({"id":)";
    constexpr std::string_view kResult = R"(,"result":)";
    if (line.substr(0, kHead.size()) != kHead || line.size() < kHead.size() + 1 ||
        line.back() != '}') {
        return std::nullopt;
    }
    std::string_view rest = line.substr(kHead.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // JSON writes no leading zeros; such a line is left to the full reader.
    if (digits == 0 || (digits > 1 && rest[0] == '0')) return std::nullopt;
    AnswerText out;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, out.id);
    // A number too large for 64 bits is refused here rather than cut.
    if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;
    rest.remove_prefix(digits);
    if (rest.substr(0, kResult.size()) != kResult) return std::nullopt;
    rest.remove_prefix(kResult.size());
    rest.remove_suffix(1);  // the closing brace
    out.result = rest;
    return out;
}

bool is_bounded_json(std::string_view text, int max_depth) {
    CheckSax sax(max_depth);
    // sax_parse also demands that nothing but white space follows the value, so 1,"error":"x"
    // fails.
    return Json::sax_parse(text.begin(), text.end(), &sax);
}

std::optional<ParsedLine> parse_line(std::string_view line) {
    ParsedLine out;
    LineSax sax(out);
    if (Json::sax_parse(line.begin(), line.end(), &sax)) return out;
    // The first pass stopped midway, so its partial value is thrown away and the whole text is
    // read again; broken JSON behind the deep part still gives nullopt.
    if (sax.too_deep()) return parse_line_with_callback(line);
    return std::nullopt;
}

namespace {

std::optional<ParsedLine> parse_line_with_callback(std::string_view line) {
    ParsedLine out;
    std::set<std::string> seen;
    JsonDepthGuard depth_guard;
    // Depth 1 keys are exactly the keys of a top-level object.
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (!depth_guard.admit(depth, event)) return false;
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!seen.insert(key).second) out.repeated_keys.push_back(key);
        }
        return true;
    };
    out.value = Json::parse(line.begin(), line.end(), watch, /*allow_exceptions=*/false);
    if (out.value.is_discarded()) return std::nullopt;
    out.too_deep = depth_guard.exceeded();
    return out;
}

}  // namespace

// Looks at the value directly, because members refuses a line marked too_deep. [7,"x"] gives 7; an
// empty array or a negative id gives nullopt.
std::optional<std::uint64_t> read_record_id(const ParsedLine& line, std::string_view key) {
    const Json& v = line.value;
    if (v.is_object()) {
        auto it = v.find(key);
        return it != v.end() ? as_u64(*it) : std::nullopt;
    }
    if (v.is_array() && !v.empty()) return as_u64(v.front());
    return std::nullopt;
}

std::optional<RpcRequest> read_rpc_request(const ParsedLine& line) {
    return read_call<RpcRequest>(line, "id", &RpcRequest::id);
}

std::optional<SidecarRpcRequest> read_sidecar_rpc_request(const ParsedLine& line) {
    return read_call<SidecarRpcRequest>(line, "sidecar_rpc_id", &SidecarRpcRequest::sidecar_rpc_id);
}

std::optional<RpcResponse> read_rpc_response(ParsedLine& line) {
    // No member is required, so an event object without these keys also reads as a response, with
    // its fields empty; the caller has to test the id.
    auto m = members<3>(line, {"id", "result", "error"}, 0);
    if (!m) return std::nullopt;
    auto [id, result, error] = *m;
    RpcResponse r;
    if (id != nullptr) {
        r.id = as_u64(*id);
        // Returning before the moves below leaves the line whole for the next reader.
        if (!r.id) return std::nullopt;
    }
    // `line` is the caller's own and not const, so the members may be moved out.
    if (result != nullptr) r.result = std::move(const_cast<Json&>(*result));
    if (error != nullptr) r.error = std::move(const_cast<Json&>(*error));
    return r;
}

std::optional<RpcEvent> read_rpc_event(const ParsedLine& line) {
    auto m = members<2>(line, {"event", "data"}, 1);
    if (!m) return std::nullopt;
    auto [event, data] = *m;
    if (event == nullptr || !event->is_string()) return std::nullopt;
    return RpcEvent{event->get<std::string>(), data != nullptr ? *data : Json(nullptr)};
}

std::optional<SidecarRpcReply> read_sidecar_rpc_reply(const ParsedLine& line) {
    auto m = members<3>(line, {"host_rpc_id", "result", "error"}, 1);
    if (!m) return std::nullopt;
    auto [id, result, error] = *m;
    if (id == nullptr) return std::nullopt;
    auto n = as_u64(*id);
    if (!n) return std::nullopt;
    SidecarRpcReply r;
    r.host_rpc_id = *n;
    // The core writes "result":null for a null result; the member is then present.
    if (line.value.is_object() && line.value.contains("result")) {
        // members reports null as nullptr, so the value is taken from the object itself; in the
        // array form a null stays absent.
        r.result = line.value.at("result");
    } else if (result != nullptr) {
        r.result = *result;
    }
    if (error != nullptr) {
        // An error that is not text refuses the whole reply, unlike read_rpc_response, which keeps
        // an error of any type.
        if (!error->is_string()) return std::nullopt;
        r.error = error->get<std::string>();
    }
    return r;
}

std::string rpc_error_text(const Json& error) {
    if (error.is_string()) return error.get<std::string>();
    return json_text(error);
}

// Id 7, method "send" and null params give {"id":7,"method":"send","params":null} and a line feed.
LineResult write_rpc_request(std::uint64_t id, std::string_view method, const Json& params) {
    return build_line([&](std::string& buf) {
        buf += "{\"id\":";
        buf += std::to_string(id);
        buf += ",\"method\":";
        append_json_string(buf, method);
        buf += ",\"params\":";
        append_json_text(buf, params);
        buf += '}';
    });
}

namespace {

// Starts with a comma, so a member must already stand in `buf`. A null result is still written, as
// "result":null.
void append_outcome(std::string& buf, const tl::expected<Json, std::string>& outcome) {
    if (outcome) {
        buf += ",\"result\":";
        append_json_text(buf, *outcome);
    } else {
        buf += ",\"error\":";
        append_json_string(buf, outcome.error());
    }
}

}  // namespace

LineResult write_sidecar_rpc_reply(std::uint64_t host_rpc_id,
                                   const tl::expected<Json, std::string>& outcome) {
    return build_line([&](std::string& buf) {
        buf += "{\"host_rpc_id\":";
        buf += std::to_string(host_rpc_id);
        append_outcome(buf, outcome);
        buf += '}';
    });
}

LineResult write_rpc_response(std::uint64_t id, const tl::expected<Json, std::string>& outcome) {
    return outcome ? write_rpc_result(id, *outcome) : write_rpc_error(id, outcome.error());
}

// answer_text_of compares against this exact layout; a changed key order or an added space would
// send answers through the full parse.
LineResult write_rpc_result(std::uint64_t id, const Json& result) {
    return build_line([&](std::string& buf) {
        buf += "{\"id\":";
        buf += std::to_string(id);
        buf += ",\"result\":";
        append_json_text(buf, result);
        buf += '}';
    });
}

LineResult write_rpc_result_text(std::uint64_t id, std::string_view result_text) {
    return build_line([&](std::string& buf) {
        // The fixed parts and the line feed take 18 bytes, so with ids of up to 14 digits the
        // buffer need not grow again.
        buf.reserve(result_text.size() + 32);
        buf += "{\"id\":";
        buf += std::to_string(id);
        buf += ",\"result\":";
        // Inserted as it stands: the caller must pass one JSON value without a line feed, which
        // would end the record early.
        buf += result_text;
        buf += '}';
    });
}

LineResult write_rpc_error(std::uint64_t id, std::string_view error) {
    return build_line([&](std::string& buf) {
        buf += "{\"id\":";
        buf += std::to_string(id);
        buf += ",\"error\":";
        append_json_string(buf, error);
        buf += '}';
    });
}

LineResult write_rpc_event(std::string_view event, const Json& data) {
    return build_line([&](std::string& buf) {
        buf += "{\"event\":";
        append_json_string(buf, event);
        buf += ",\"data\":";
        append_json_text(buf, data);
        buf += '}';
    });
}

LineResult write_sidecar_rpc_request(std::uint64_t sidecar_rpc_id, std::string_view method,
                                     const Json& params) {
    return build_line([&](std::string& buf) {
        // This key must match kSidecarRpcProbe, which handle_sidecar_line searches for in the raw
        // line before parsing.
        buf += "{\"sidecar_rpc_id\":";
        buf += std::to_string(sidecar_rpc_id);
        buf += ",\"method\":";
        append_json_string(buf, method);
        buf += ",\"params\":";
        append_json_text(buf, params);
        buf += '}';
    });
}

}  // namespace quorvel
