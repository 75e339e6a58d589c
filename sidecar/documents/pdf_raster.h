#pragma once
// Turning a fax's PDF into the image formats a pharmacy system may want: one JPEG per page, or a
// single multi-page TIFF (bilevel, CCITT Group 4, as fax machines store them).
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

inline constexpr double kFaxRenderDpi = 200.0;

// Number of pages, or why the PDF cannot be read.
tl::expected<int, std::string> pdf_page_count(std::string_view pdf);

// Each page as JPEG bytes, in page order.
tl::expected<std::vector<std::string>, std::string> pdf_to_jpeg_pages(std::string_view pdf);

// All pages as one TIFF file's bytes.
tl::expected<std::string, std::string> pdf_to_tiff(std::string_view pdf);

}  // namespace quorvel::fax_sidecar
