#pragma once
// Writing fax tags at the account backend.
#include <memory>
#include <vector>

#include <tl/expected.hpp>

#include "api/api_error.h"
#include "api/qvapi/fax_tags.h"

namespace quorvel {
class HttpMiddleware;
}

namespace quorvel::qvapi {

// POST /faxtags/tag {"tags": [...]}. A status answer is reported in-band ("HTTP {}: {}"); every
// other failure is the ApiError.
tl::expected<TagFaxResult, ApiError> tag_faxes(const std::shared_ptr<HttpMiddleware>& http,
                                               const std::vector<FaxTag>& tags);

}  // namespace quorvel::qvapi
