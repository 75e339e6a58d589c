/*
 * Turns the JSON object sent for a contact into changes on a ContactRecord, and a record back into
 * JSON. Incoming members are matched by key: known ones are type-checked and land in their own
 * fields, and the rest go to `extra`, which contact_json later takes as the base of its output.
 * Group lists pass through normalise_groups on the way in. The functions share no state, so what
 * they know of a contact is in the record passed to them.
 */
#include "address_book/contact.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace {

// On a wrong type `out` keeps its old text; the key is passed in just to name the member in the
// message.
tl::expected<void, std::string> read_text(const Json& v, std::string_view key, std::string& out) {
    if (v.is_null()) {
        out.clear();
        return {};
    }
    if (!v.is_string()) return tl::unexpected(fmt::format("contact field {} must be a text", key));
    out = v.get<std::string>();
    return {};
}

}  // namespace

// Names are trimmed before they are compared, and the comparison is case-sensitive: {" A", "a",
// "A", ""} gives {"A", "a"}.
std::vector<std::string> normalise_groups(const std::vector<std::string>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) {
        std::string name = trim(g);
        if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
        out.push_back(std::move(name));
    }
    return out;
}

// The record is changed member by member, so a failure leaves the members handled before it
// applied. A caller must then drop the record rather than store it.
tl::expected<void, std::string> apply_contact_fields(ContactRecord& record, const Json& fields) {
    if (!fields.is_object()) return tl::unexpected(std::string("a contact must be an object"));
    for (const auto& [key, value] : fields.items()) {
        tl::expected<void, std::string> ok;
        if (key == "id") {
            continue;
        } else if (key == "name") {
            ok = read_text(value, key, record.name);
        } else if (key == "fax") {
            ok = read_text(value, key, record.fax);
        } else if (key == "company") {
            ok = read_text(value, key, record.company);
        } else if (key == "notes") {
            ok = read_text(value, key, record.notes);
        } else if (key == "custom_cover_sheet_attn") {
            ok = read_text(value, key, record.custom_cover_sheet_attn);
        } else if (key == "custom_cover_sheet_note") {
            ok = read_text(value, key, record.custom_cover_sheet_note);
        } else if (key == "custom_cover_sheet") {
            if (value.is_null()) {
                record.custom_cover_sheet = false;
            } else if (value.is_boolean()) {
                record.custom_cover_sheet = value.get<bool>();
            } else {
                return tl::unexpected(
                    std::string("contact field custom_cover_sheet must be a boolean"));
            }
        } else if (key == "groups") {
            std::vector<std::string> groups;
            if (!value.is_null()) {
                if (!value.is_array()) {
                    return tl::unexpected(
                        std::string("contact field groups must be a list of texts"));
                }
                for (const auto& g : value) {
                    if (!g.is_string()) {
                        return tl::unexpected(
                            std::string("contact field groups must be a list of texts"));
                    }
                    groups.push_back(g.get<std::string>());
                }
            }
            // Assigned after the whole list has passed, so a bad element leaves the old groups in
            // place. A null member arrives here as an empty list.
            record.groups = normalise_groups(groups);
        } else if (value.is_null()) {
            record.extra.erase(key);
        } else {
            record.extra[key] = value;
        }
        // `ok` starts out as success, so the branches that do not call read_text pass this check.
        if (!ok) return ok;
    }
    return {};
}

Json contact_json(ContactRecord r, std::int64_t id) {
    // The extra members go in first, so the fields set below win over any of the same name.
    Json out = r.extra.is_object() ? std::move(r.extra) : Json::object();
    out["id"] = std::to_string(id);
    out["name"] = std::move(r.name);
    out["fax"] = std::move(r.fax);
    out["company"] = std::move(r.company);
    out["notes"] = std::move(r.notes);
    out["groups"] = std::move(r.groups);
    out["custom_cover_sheet"] = r.custom_cover_sheet;
    out["custom_cover_sheet_attn"] = std::move(r.custom_cover_sheet_attn);
    out["custom_cover_sheet_note"] = std::move(r.custom_cover_sheet_note);
    return out;
}

// Company, notes and groups do not count: a record with just a company is still empty.
bool is_empty_contact(const ContactRecord& r) {
    return trim_view(r.name).empty() && trim_view(r.fax).empty();
}

}  // namespace quorvel::fax_sidecar
