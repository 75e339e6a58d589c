#pragma once
// One fax's PDF and thumbnail as base64 text for the page. A URL handed in by the page is used only
// when it is on the fax service's own origin: the bearer token goes nowhere else.
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "api/api_error.h"
#include "common/json.h"

namespace quorvel {
struct AppState;
}

namespace quorvel::skyswitch {

struct FaxPdfResult {
    std::string data;                  // standard base64; "" when the document is not available
    std::optional<std::string> error;  // left out of the JSON while absent
};
OrderedJson fax_pdf_result_json(const FaxPdfResult& r);

struct FaxThumbnailResult {
    std::optional<std::string> thumbnail;  // null on any failure
};
OrderedJson fax_thumbnail_result_json(const FaxThumbnailResult& r);

inline constexpr const char* kOffOriginUrl = "refused: the document link is not on the fax service";

// A status answer is reported in-band ("HTTP {}: {}"); every other failure is the ApiError.
tl::expected<FaxPdfResult, ApiError> get_fax_pdf(const AppState& state, const std::string& fax_id,
                                                 const std::optional<std::string>& pdf_url);

// Never fails: any failure is a null thumbnail.
FaxThumbnailResult get_fax_thumbnail(const AppState& state,
                                     const std::optional<std::string>& fax_id,
                                     const std::optional<std::string>& thumbnail_url);

}  // namespace quorvel::skyswitch
