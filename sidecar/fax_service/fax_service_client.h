#pragma once
// The sidecar's own line to the fax service: plain GETs with the account's bearer token, which
// the core lends us (`auth.get_bearer`). A 401 asks the core for one refresh and one retry. The
// token goes only to the configured fax-service origin; any other URL is refused before a byte
// is sent.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"
#include "fax_service/call_budget.h"

namespace quorvel::fax_sidecar {

class CoreClient;
class SidecarConfig;

struct HttpReply {
    long status = 0;
    std::string body;
    std::string content_type;
};

class FaxServiceClient {
  public:
    FaxServiceClient(CoreClient& core, const SidecarConfig& config);

    // QUORVEL_FAX_API_URL, else Global "Services"/`fax_api_base_url`, else the build default.
    std::string base_url() const;

    // The account's fax user (`auth.get_state`), or why there is none.
    tl::expected<std::string, std::string> fax_user(const CallBudget& budget = {});

    // GET with the bearer token; a reply of any status is a value, transport failures are errors.
    // Everything it waits for ends within `budget`.
    tl::expected<HttpReply, std::string> get(const std::string& url,
                                             const CallBudget& budget = {});
    // GET that must answer 2xx; the body parsed as JSON.
    tl::expected<Json, std::string> get_json(const std::string& url,
                                             const CallBudget& budget = {});
    // GET of a PDF document that must answer 2xx with a body starting "%PDF".
    tl::expected<std::string, std::string> get_pdf(const std::string& url,
                                                   const CallBudget& budget = {});

    struct UploadFile {
        std::string path;
        std::string name;
        std::string mime;
    };
    // One send session: multipart text parts "caller_id" and "destination", files "filename[N]".
    tl::expected<HttpReply, std::string> post_fax(const std::string& url,
                                                  const std::string& caller_id,
                                                  const std::string& destination,
                                                  const std::vector<UploadFile>& files);

  private:
    tl::expected<std::string, std::string> bearer(const CallBudget& budget = {});
    tl::expected<std::string, std::string> checked(const std::string& url) const;

    CoreClient& core_;
    const SidecarConfig& config_;
};

// The text of a call whose budget ran out before the fax service answered.
inline constexpr std::string_view kNoTimeLeftText = "the fax service did not answer in time";

// A text saying what an unexpected status means, for logs and events.
std::string http_status_text(long status);

}  // namespace quorvel::fax_sidecar
