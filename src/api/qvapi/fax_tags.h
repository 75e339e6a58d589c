#pragma once
// Fax tags kept at the account backend: which source (e.g. "crx", "lrx") produced a fax.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "api/skyswitch/fax_records.h"
#include "common/json.h"

namespace quorvel::qvapi {

inline constexpr const char* kTagLookupPath = "/faxtags/lookup";
inline constexpr const char* kTagWritePath = "/faxtags/tag";

struct FaxTag {
    std::string fax_id;
    std::string source;
    std::optional<std::string> device_id;
    bool operator==(const FaxTag&) const = default;
};

// An object {fax_id, source, device_id?} or an array [fax_id, source, device_id?].
tl::expected<FaxTag, std::string> decode_fax_tag(const Json& value);
tl::expected<std::vector<FaxTag>, std::string> decode_fax_tags(const Json& value);
// {device_id, fax_id, source} (sorted keys), device_id null when absent.
Json fax_tag_json(const FaxTag& tag);

struct TagFaxResult {
    bool ok = false;
    std::int64_t upserted = 0;
    std::optional<std::string> error;
};
OrderedJson tag_fax_result_json(const TagFaxResult& r);
// The backend's reply to a tag write: only a boolean ok and a signed 64-bit upserted count.
TagFaxResult tag_fax_result_from_reply(const Json& reply);

// {"fax_ids": [...]} in row order.
Json tag_lookup_body(const std::vector<skyswitch::FaxSummary>& rows);
// Sets each row's source from a lookup reply {"tags": {id: {"source": "..."}}}; anything else of
// the reply is ignored.
void apply_tag_sources(std::vector<skyswitch::FaxSummary>& rows, const Json& reply);

}  // namespace quorvel::qvapi
