// The fax-service commands: history, documents, tags and sending. Each reads its arguments, takes
// the state it needs and hands over to the fax-service client; JSON stays at this edge.
#include <cstdint>
#include <limits>

#include "api/api_error.h"
#include "api/qvapi/fax_tag_client.h"
#include "api/qvapi/fax_tags.h"
#include "api/record_decode.h"
#include "api/skyswitch/fax_documents.h"
#include "api/skyswitch/fax_history.h"
#include "api/skyswitch/fax_send.h"
#include "commands/command_table.h"

namespace quorvel {

namespace {

using skyswitch::SendFaxArgs;

// An integer that fits a signed 64-bit value; fractions, strings and larger numbers are refused.
tl::expected<std::optional<std::int64_t>, std::string> optional_i64(const Args& args,
                                                                    std::string_view key) {
    // Two layers come back: the outer one fails with a message for a bad argument, the inner one
    // is empty when the argument was not given.
    auto v = args.optional<Json>(key);
    if (!v) return tl::unexpected(v.error());
    if (!*v) return std::optional<std::int64_t>{};
    const Json& j = **v;
    // Must come before the is_number_integer test, which is also true for unsigned numbers.
    // Without the range check 9223372036854775808, one above the maximum, would be converted to a
    // negative number; 9223372036854775807 still passes.
    if (j.is_number_unsigned()) {
        if (j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return tl::unexpected(args.invalid(key, decode::invalid_type(j, "i64")));
        }
        return std::optional<std::int64_t>(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    }
    // Reached by signed values, such as -1. A page written as 2.0 is parsed as a floating-point
    // number and falls through to the refusal below, as the string "2" does.
    if (j.is_number_integer()) return std::optional<std::int64_t>(j.get<std::int64_t>());
    return tl::unexpected(args.invalid(key, decode::invalid_type(j, "i64")));
}

// Arguments are checked before the state, so a malformed request is reported as such even when the
// state is not available either. The other commands here keep the same order.
CommandResult get_fax_history(const Json& raw, const CommandContext& ctx) {
    Args args("get_fax_history", raw);
    auto direction = args.optional<std::string>("direction");
    if (!direction) return tl::unexpected(direction.error());
    auto page = optional_i64(args, "page");
    if (!page) return tl::unexpected(page.error());
    auto state = need_state(ctx, "get_fax_history");
    if (!state) return tl::unexpected(state.error());
    // A missing page means 1; zero and negative pages are passed on unchanged. The outcome of the
    // fetch is not examined here but goes whole to fax_history_json.
    return skyswitch::fax_history_json(
        skyswitch::fetch_fax_history(**state, *direction, page->value_or(1)));
}

CommandResult get_fax_pdf(const Json& raw, const CommandContext& ctx) {
    Args args("get_fax_pdf", raw);
    auto fax_id = args.required<std::string>("fax_id");
    if (!fax_id) return tl::unexpected(fax_id.error());
    auto pdf_url = args.optional<std::string>("pdf_url");
    if (!pdf_url) return tl::unexpected(pdf_url.error());
    auto state = need_state(ctx, "get_fax_pdf");
    if (!state) return tl::unexpected(state.error());
    // The optional URL is passed on still optional, so the client can tell a missing one from an
    // empty one. Unlike the history and thumbnail commands, a failure here rejects the command
    // with the API error's text.
    auto result = skyswitch::get_fax_pdf(**state, *fax_id, *pdf_url);
    if (!result) return tl::unexpected(api_error_message(result.error()));
    return skyswitch::fax_pdf_result_json(*result);
}

CommandResult get_fax_thumbnail(const Json& raw, const CommandContext& ctx) {
    Args args("get_fax_thumbnail", raw);
    // Neither argument is required: with both missing the call still goes to the client, and its
    // outcome is turned into JSON without a check here.
    auto fax_id = args.optional<std::string>("fax_id");
    if (!fax_id) return tl::unexpected(fax_id.error());
    auto url = args.optional<std::string>("thumbnail_url");
    if (!url) return tl::unexpected(url.error());
    auto state = need_state(ctx, "get_fax_thumbnail");
    if (!state) return tl::unexpected(state.error());
    return skyswitch::fax_thumbnail_result_json(
        skyswitch::get_fax_thumbnail(**state, *fax_id, *url));
}

// Accepts two forms: a "tags" list, or a single fax described by fax_id, source and device_id. The
// single fields are read first in both cases, so a wrongly typed fax_id rejects the request even
// when a list is present, though its value is then not used.
CommandResult tag_fax(const Json& raw, const CommandContext& ctx) {
    Args args("tag_fax", raw);
    auto fax_id = args.optional<std::string>("fax_id");
    if (!fax_id) return tl::unexpected(fax_id.error());
    auto source = args.optional<std::string>("source");
    if (!source) return tl::unexpected(source.error());
    auto device_id = args.optional<std::string>("device_id");
    if (!device_id) return tl::unexpected(device_id.error());
    auto tags_value = args.optional<Json>("tags");
    if (!tags_value) return tl::unexpected(tags_value.error());
    std::optional<std::vector<qvapi::FaxTag>> tags;
    if (*tags_value) {
        auto decoded = qvapi::decode_fax_tags(**tags_value);
        if (!decoded) return tl::unexpected(args.invalid("tags", decoded.error()));
        tags = std::move(*decoded);
    }
    auto state = need_state(ctx, "tag_fax");
    if (!state) return tl::unexpected(state.error());
    // Asks whether a list was given, not whether it has entries: an empty list that decodes is
    // sent on as it is. Otherwise {"fax_id": "7", "source": "inbox"} becomes a list of one tag
    // without a device.
    if (!tags) {
        if (!*fax_id) return tl::unexpected(std::string("fax_id required"));
        if (!*source) return tl::unexpected(std::string("source required"));
        // The double dereference relies on the two checks above; device_id stays optional.
        tags = std::vector<qvapi::FaxTag>{{**fax_id, **source, *device_id}};
    }
    auto result = qvapi::tag_faxes((*state)->http, *tags);
    if (!result) return tl::unexpected(api_error_message(result.error()));
    return qvapi::tag_fax_result_json(*result);
}

// Nothing is returned to the dispatcher, so each early exit has to report through done, or the
// page would be left without that error.
void send_fax(const Json& raw, const CommandContext& ctx, Completion done) {
    Args args("send_fax", raw);
    SendFaxArgs send;
    auto recipient = args.required<std::string>("recipient");
    if (!recipient) return done(tl::unexpected(recipient.error()));
    send.recipient = std::move(*recipient);
    auto files = args.required_value("files");
    if (!files) return done(tl::unexpected(files.error()));
    // Converted separately from the lookup so that a list of the wrong shape is reported against
    // the "files" argument.
    auto file_list = string_list_from_json(*files);
    if (!file_list) return done(tl::unexpected(args.invalid("files", file_list.error())));
    send.files = std::move(*file_list);
    auto caller_id = args.optional<std::string>("caller_id");
    if (!caller_id) return done(tl::unexpected(caller_id.error()));
    // Missing texts become empty strings and a missing include_cover becomes false, so from here
    // on an absent caller_id and an empty one look the same.
    send.caller_id = caller_id->value_or("");
    auto include_cover = args.optional<bool>("include_cover");
    if (!include_cover) return done(tl::unexpected(include_cover.error()));
    send.include_cover = include_cover->value_or(false);
    auto cover_attn = args.optional<std::string>("cover_attn");
    if (!cover_attn) return done(tl::unexpected(cover_attn.error()));
    send.cover_attn = cover_attn->value_or("");
    auto cover_memo = args.optional<std::string>("cover_memo");
    if (!cover_memo) return done(tl::unexpected(cover_memo.error()));
    send.cover_memo = cover_memo->value_or("");

    auto state = need_state(ctx, "send_fax");
    if (!state) return done(tl::unexpected(state.error()));
    // State and sidecar are demanded, while the application handle is passed on below without such
    // a check.
    auto sidecar = need_sidecar(ctx, "send_fax");
    if (!sidecar) return done(tl::unexpected(sidecar.error()));
    // The first callback lets the sending code hand over work that blocks, the second takes the
    // final outcome. Both hold copies of what they use, because ctx is a reference into the
    // dispatched task and may be gone by the time they run.
    skyswitch::send_fax(
        *state, *sidecar, ctx.app, std::move(send),
        [ctx, done](std::function<void()> work) { run_blocking(ctx, done, std::move(work)); },
        [done](skyswitch::SendFaxOutcome result) {
            if (!result) return done(tl::unexpected(std::move(result.error())));
            done(skyswitch::send_fax_result_json(*result));
        });
}

}  // namespace

// The exec kind decides which slot the dispatcher calls: run for synchronous and blocking
// commands, start for asynchronous ones. An Async entry therefore leaves the third slot null and
// puts its handler in the fourth.
void add_fax_commands(std::vector<CommandDef>& table) {
    table.push_back({"get_fax_history", CommandExec::Blocking, get_fax_history});
    table.push_back({"get_fax_pdf", CommandExec::Blocking, get_fax_pdf});
    table.push_back({"get_fax_thumbnail", CommandExec::Blocking, get_fax_thumbnail});
    table.push_back({"tag_fax", CommandExec::Blocking, tag_fax});
    table.push_back({"send_fax", CommandExec::Async, nullptr, send_fax});
}

}  // namespace quorvel
