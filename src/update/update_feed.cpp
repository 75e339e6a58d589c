/*
 * Turns feed JSON into a release for one platform, or into a message saying why not. It reads the
 * version first, then chooses the object that holds the package fields, and insists on a URL, a
 * signature and an acceptable address. The signature is only carried along here, not verified.
 */
#include "update/update_feed.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/service_urls.h"

namespace quorvel {

namespace {

// A key of another type reads the same as a missing one, so "notes": 5 gives empty notes rather
// than an error.
std::string text_or_empty(const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string feed_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

tl::expected<FeedRelease, std::string> parse_update_feed(std::string_view json_text,
                                                         std::string_view platform) {
    // Parsing without exceptions yields a discarded value on bad JSON, which the object test below
    // rejects too.
    const Json doc = Json::parse(json_text, nullptr, false);
    if (!doc.is_object())
        return tl::unexpected(std::string("the update feed is not a JSON object"));

    FeedRelease release;
    const std::string version = text_or_empty(doc, "version");
    auto parsed = SemVer::parse(version);
    if (!parsed) {
        return tl::unexpected(fmt::format("the update feed names no valid version ({})",
                                          version.empty() ? "none" : version));
    }
    release.version = std::move(*parsed);
    release.notes = text_or_empty(doc, "notes");
    if (std::string date = text_or_empty(doc, "pub_date"); !date.empty()) {
        release.pub_date = std::move(date);
    }

    // The top level serves only when "platforms" is absent. With "platforms" present, even as
    // null, a missing entry is an error and a top-level "url" is not used.
    const Json* entry = &doc;
    if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
        auto it = platforms->is_object() ? platforms->find(platform) : platforms->end();
        if (it == platforms->end() || !it->is_object()) {
            return tl::unexpected(fmt::format("the update feed has no package for {}", platform));
        }
        entry = &*it;
    }
    release.url = text_or_empty(*entry, "url");
    release.signature = text_or_empty(*entry, "signature");
    if (release.url.empty()) {
        return tl::unexpected(fmt::format("the update feed has no package for {}", platform));
    }
    if (release.signature.empty()) {
        return tl::unexpected(std::string("the update feed's package is not signed"));
    }
    if (auto usable = check_service_url(release.url); !usable) {
        return tl::unexpected(fmt::format("the update package URL is refused: {}", usable.error()));
    }
    return release;
}

}  // namespace quorvel
