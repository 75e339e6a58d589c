/*
 * Decodes the sidecar's JSON send plan into typed records, driven by one field table per record.
 * Decoding nests through the tables: the plan's sessions entry decodes each session, whose files
 * entry decodes each file. A fault at any depth stops the work and travels back up as text, so the
 * caller gets either a whole plan or an error.
 */
#include "api/skyswitch/send_plan.h"

#include <array>
#include <string_view>

#include "api/record_decode.h"

namespace quorvel::skyswitch {

namespace {

using decode::Result;

// Moves a decoded value into its slot, or passes the error on and leaves the slot as it was. R
// cannot be deduced from the arguments, so callers spell it out; T follows from the slot.
template <class R, class T>
tl::expected<void, std::string> assign(T& slot, Result<T> r) {
    if (!r) return tl::unexpected(r.error());
    slot = std::move(*r);
    return {};
}

// Collects the elements in a separate vector and moves it into the slot only after the last one
// decodes, so a bad third element does not leave two behind. An empty array is valid and gives an
// empty list.
template <class R, class T, class Fn>
tl::expected<void, std::string> assign_list(std::vector<T>& slot, const Json& v, Fn decode_one) {
    if (!v.is_array()) return tl::unexpected(decode::invalid_type(v, "a sequence"));
    std::vector<T> items;
    items.reserve(v.size());
    for (const Json& e : v) {
        auto r = decode_one(e);
        if (!r) return tl::unexpected(r.error());
        items.push_back(std::move(*r));
    }
    slot = std::move(items);
    return {};
}

// Entry order matters as well as the names, since a record may also arrive as an array: path,
// name, mime.
const std::array<decode::Field<PreparedSendFile>, 3> kFileFields = {{
    {"path", true,
     [](PreparedSendFile& f, const Json& v) {
         return assign<PreparedSendFile>(f.path, decode::string(v));
     }},
    {"name", true,
     [](PreparedSendFile& f, const Json& v) {
         return assign<PreparedSendFile>(f.name, decode::string(v));
     }},
    {"mime", true,
     [](PreparedSendFile& f, const Json& v) {
         return assign<PreparedSendFile>(f.mime, decode::string(v));
     }},
}};

const std::array<decode::Field<PreparedSendSession>, 1> kSessionFields = {{
    {"files", true,
     [](PreparedSendSession& s, const Json& v) {
         return assign_list<PreparedSendSession>(s.files, v, decode_send_file);
     }},
}};

// An explicit null counts as no error text and clears the slot, instead of being handed to the
// string decoder.
tl::expected<void, std::string> read_error(PreparedSendPlan& p, const Json& v) {
    if (v.is_null()) {
        p.error.reset();
        return {};
    }
    auto s = decode::string(v);
    if (!s) return tl::unexpected(s.error());
    p.error = std::move(*s);
    return {};
}

// Only `ok` is marked required, and it must stay first, because the shortest accepted array holds
// just that element.
const std::array<decode::Field<PreparedSendPlan>, 8> kPlanFields = {{
    {"ok", true,
     [](PreparedSendPlan& p, const Json& v) {
         return assign<PreparedSendPlan>(p.ok, decode::boolean(v));
     }},
    {"error", false, read_error},
    {"outbox_key", false,
     [](PreparedSendPlan& p, const Json& v) {
         return assign<PreparedSendPlan>(p.outbox_key, decode::string(v));
     }},
    {"caller_digits", false,
     [](PreparedSendPlan& p, const Json& v) {
         return assign<PreparedSendPlan>(p.caller_digits, decode::string(v));
     }},
    {"dest_digits", false,
     [](PreparedSendPlan& p, const Json& v) {
         return assign<PreparedSendPlan>(p.dest_digits, decode::string(v));
     }},
    {"sessions", false,
     [](PreparedSendPlan& p, const Json& v) {
         return assign_list<PreparedSendPlan>(p.sessions, v, decode_send_session);
     }},
    {"temp_paths", false,
     [](PreparedSendPlan& p, const Json& v) {
         return assign<PreparedSendPlan>(p.temp_paths, decode::string_list(v));
     }},
    {"fax_user", false,
     [](PreparedSendPlan& p, const Json& v) {
         return assign<PreparedSendPlan>(p.fax_user, decode::string(v));
     }},
}};

}  // namespace

tl::expected<PreparedSendPlan, std::string> decode_send_plan(const Json& value) {
    // An array may stop after `ok`; the fields behind its end keep their defaults.
    return decode::record(value, "PreparedSendPlan", kPlanFields, 1);
}

tl::expected<PreparedSendSession, std::string> decode_send_session(const Json& value) {
    return decode::record(value, "PreparedSendSession", kSessionFields, 1);
}

// All three fields are required, so the array form needs three elements as well.
tl::expected<PreparedSendFile, std::string> decode_send_file(const Json& value) {
    return decode::record(value, "PreparedSendFile", kFileFields, 3);
}

}  // namespace quorvel::skyswitch
