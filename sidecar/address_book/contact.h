#pragma once
// One address-book contact as stored, and its JSON form for the page. Members the page sends
// that are not columns of their own (phone1, email, favorite, ...) are kept in `extra` and handed
// back unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::fax_sidecar {

struct ContactRecord {
    std::string name;
    std::string fax;
    std::string company;
    std::string notes;
    std::vector<std::string> groups;  // trimmed, no empty names, no repeats, in the given order
    bool custom_cover_sheet = false;
    std::string custom_cover_sheet_attn;
    std::string custom_cover_sheet_note;
    Json extra = Json::object();
};

// Lays the members present in `fields` over `record` (an update merges; `id` is ignored). A null
// member clears it. Fails on a member of the wrong JSON type, naming it.
tl::expected<void, std::string> apply_contact_fields(ContactRecord& record, const Json& fields);

Json contact_json(ContactRecord record, std::int64_t id);

// A contact with neither name nor fax number (both blank after trimming).
bool is_empty_contact(const ContactRecord& record);

// Trimmed names, empty ones dropped, repeats dropped keeping the first.
std::vector<std::string> normalise_groups(const std::vector<std::string>& groups);

}  // namespace quorvel::fax_sidecar
