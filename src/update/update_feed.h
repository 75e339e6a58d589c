#pragma once
// The update feed: one JSON document at the feed URL naming the newest version and, per
// platform, where its package lies and the package's minisign signature.
//
//   {"version": "3.6.0", "notes": "Faster sending", "pub_date": "2026-12-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvel_3.6.0_amd64.deb",
//                                   "signature": "<base64 of the .minisig file>"}}}
//
// A feed for one platform alone may put "url" and "signature" at the top level instead.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "update/version.h"

namespace quorvel {

struct FeedRelease {
    SemVer version;
    std::string notes;                    // empty when the feed has none
    std::optional<std::string> pub_date;  // as the feed writes it
    std::string url;
    std::string signature;
};

// The platform key of this build, e.g. "linux-x86_64".
std::string feed_platform();

// The feed's release for `platform`. Fails, saying why, for a document that is not such a feed,
// has no entry for the platform, or names a package URL that is neither https nor loopback.
tl::expected<FeedRelease, std::string> parse_update_feed(std::string_view json_text,
                                                         std::string_view platform);

}  // namespace quorvel
