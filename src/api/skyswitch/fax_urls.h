#pragma once
// The fax service's URLs. Every value placed into a path is escaped as exactly one path segment,
// so an id holding "/", "..", "?" or "#" cannot name another resource.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::skyswitch {

// Percent-encodes `value` for use as one path segment: unreserved characters, "@" and ":" stay,
// everything else becomes %XX; "." and ".." are escaped whole so they never act as dot segments.
std::string path_segment(std::string_view value);

// `base` is the fax service's origin, without a trailing slash.
std::string numberlist_url(std::string_view base, std::string_view fax_user);
std::string fax_list_url(std::string_view base, std::string_view mailbox,
                         std::string_view direction, std::int64_t page);
std::string fax_pdf_url(std::string_view base, std::string_view fax_user, std::string_view fax_id);
std::string fax_thumbnail_url(std::string_view base, std::string_view fax_user,
                              std::string_view fax_id);
std::string fax_send_url(std::string_view base, std::string_view fax_user);

// True when `url` is an absolute URL whose scheme, host and port are those of `base`. Only such a
// URL may carry the account's bearer token; anything unparsable is refused.
bool same_origin(std::string_view url, std::string_view base);

}  // namespace quorvel::skyswitch
