/*
 * Converts fax tags between JSON and structs and merges looked-up tags into fax rows. Decoding is
 * strict: a table of field readers drives the shared record decoder, and the first bad field or
 * element ends it with an error text. Reading the backend's replies is lenient: members that are
 * absent or of the wrong type leave the defaults or the row as they were.
 */
#include "api/qvapi/fax_tags.h"

#include <array>

#include "api/record_decode.h"

namespace quorvel::qvapi {

namespace {

// Assigns the slot only after the value has proved to be a string, so a failed read leaves it
// untouched.
tl::expected<void, std::string> read_text(std::string& slot, const Json& v) {
    auto s = decode::string(v);
    if (!s) return tl::unexpected(s.error());
    slot = std::move(*s);
    return {};
}

// The order of the entries matters: it gives each field its position in the array form, so moving
// one changes which element it reads.
const std::array<decode::Field<FaxTag>, 3> kTagFields = {{
    {"fax_id", true, [](FaxTag& t, const Json& v) { return read_text(t.fax_id, v); }},
    {"source", true, [](FaxTag& t, const Json& v) { return read_text(t.source, v); }},
    {"device_id", false,
     [](FaxTag& t, const Json& v) -> tl::expected<void, std::string> {
         // An explicit null means the same as leaving the field out; any other value must be a
         // string.
         if (v.is_null()) {
             t.device_id.reset();
             return {};
         }
         std::string s;
         if (auto r = read_text(s, v); !r) return r;
         t.device_id = std::move(s);
         return {};
     }},
}};

}  // namespace

tl::expected<FaxTag, std::string> decode_fax_tag(const Json& value) {
    // The 2 lets the array form omit device_id: ["f1", "crx"] decodes, while ["f1"] fails with
    // "invalid length 1, expected struct FaxTag with 3 elements".
    return decode::record(value, "FaxTag", kTagFields, 2);
}

tl::expected<std::vector<FaxTag>, std::string> decode_fax_tags(const Json& value) {
    if (!value.is_array()) return tl::unexpected(decode::invalid_type(value, "a sequence"));
    std::vector<FaxTag> tags;
    for (const Json& e : value) {
        auto t = decode_fax_tag(e);
        // One bad tag rejects the whole list; the tags decoded before it are dropped.
        if (!t) return tl::unexpected(t.error());
        tags.push_back(std::move(*t));
    }
    return tags;
}

Json fax_tag_json(const FaxTag& tag) {
    Json j = Json::object();
    j["fax_id"] = tag.fax_id;
    j["source"] = tag.source;
    j["device_id"] = tag.device_id ? Json(*tag.device_id) : Json(nullptr);
    return j;
}

OrderedJson tag_fax_result_json(const TagFaxResult& r) {
    OrderedJson j = OrderedJson::object();
    j["ok"] = r.ok;
    j["upserted"] = r.upserted;
    j["error"] = r.error ? OrderedJson(*r.error) : OrderedJson(nullptr);
    return j;
}

TagFaxResult tag_fax_result_from_reply(const Json& reply) {
    TagFaxResult r;
    if (!reply.is_object()) return r;
    if (auto it = reply.find("ok"); it != reply.end() && it->is_boolean()) r.ok = it->get<bool>();
    if (auto it = reply.find("upserted"); it != reply.end() && it->is_number_integer()) {
        // A count held as unsigned needs the range check below; one above INT64_MAX leaves
        // upserted at 0.
        if (!it->is_number_unsigned()) {
            r.upserted = it->get<std::int64_t>();
        } else if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            r.upserted = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
    }
    return r;
}

Json tag_lookup_body(const std::vector<skyswitch::FaxSummary>& rows) {
    Json ids = Json::array();
    // Ids are neither filtered nor deduplicated, and no rows give an empty array.
    for (const auto& row : rows) ids.push_back(row.id);
    return Json{{"fax_ids", std::move(ids)}};
}

void apply_tag_sources(std::vector<skyswitch::FaxSummary>& rows, const Json& reply) {
    if (!reply.is_object()) return;
    auto tags = reply.find("tags");
    if (tags == reply.end() || !tags->is_object() || tags->empty()) return;
    for (auto& row : rows) {
        // Rows are matched by id, so several rows with the same id all receive the source.
        auto tag = tags->find(row.id);
        if (tag == tags->end() || !tag->is_object()) continue;
        auto source = tag->find("source");
        // An empty source counts as no tag and does not overwrite what the row already has.
        if (source != tag->end() && source->is_string() &&
            !source->get_ref<const std::string&>().empty()) {
            row.source = source->get<std::string>();
        }
    }
}

}  // namespace quorvel::qvapi
