#pragma once
// The cover page of a fax: one US Letter PDF page drawn with cairo and pango, in the simple
// layout (sender block, "COVER SHEET", attention and memo lines, footer) or from the expert
// editor's document, with this send's attention and memo filled in.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::fax_sidecar {

inline constexpr const char* kDefaultFooterText =
    "The remainder of this page is intentionally left blank.";
inline constexpr const char* kBrandingLine =
    "This fax sent by Quorvel by Brightwell Labs, LLC — brightwelllabs.com";
inline constexpr const char* kBlankFieldLine = "_______________";

// `config` is the stored cover configuration (get_cover_config's shape).
tl::expected<void, std::string> render_cover_sheet(const Json& config, const std::string& attn,
                                                   const std::string& memo,
                                                   const std::filesystem::path& out);

// The expert document's text with {{company}}, {{address}}, {{phone}}, {{email}}, {{attn}} and
// {{memo}} replaced in that order; other placeholders stay.
std::string fill_cover_placeholders(std::string text, const Json& values);

}  // namespace quorvel::fax_sidecar
