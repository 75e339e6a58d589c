#include "integrations/integration_job.h"

#include <random>

#include <fmt/format.h>

#include "common/time_format.h"
#include "config/number_list.h"
#include "send/attachments.h"
#include "send/send_service.h"
#include "settings/sidecar_config.h"

namespace quorvel::fax_sidecar {

std::string default_caller(const SidecarConfig& config) {
    for (const auto& n : read_number_list(config.device().get("Account", "selected_fax_numbers"))) {
        // Entries that do not give ten digits are passed over, not treated as the end of the list.
        std::string digits = ten_digit_number(n);
        if (!digits.empty()) return digits;
    }
    return {};
}

std::string new_integration_key(std::string_view type) {
    std::random_device rd;
    std::uniform_int_distribution<std::uint64_t> dist;
    return fmt::format("{}-{:016x}", type, dist(rd));
}

tl::expected<OutboxJob, std::string> make_integration_job(
    const IntegrationFax& fax, const SidecarConfig& config, TempFiles& temp,
    std::chrono::system_clock::time_point now) {
    std::string caller = ten_digit_number(fax.caller);
    if (caller.empty()) caller = default_caller(config);
    if (caller.empty()) return tl::unexpected(std::string(kNoCallerError));
    auto prepared = prepare_attachment(fax.document, temp, fax.name);
    if (!prepared) return tl::unexpected(prepared.error());

    OutboxJob job;
    job.key = new_integration_key(fax.type);
    job.type = fax.type;
    job.caller = caller;
    job.file = prepared->path;
    job.files.push_back(
        Json{{"path", prepared->path}, {"name", prepared->name}, {"mime", prepared->mime}});
    job.temp_paths.push_back(fax.document.string());
    if (prepared->path != fax.document.string()) job.temp_paths.push_back(prepared->path);
    job.created_at = format_rfc3339(now);

    const std::string dest = ten_digit_number(fax.to_number);
    if (dest.empty()) {
        job.dest = fax.to_number;
        job.status = "invalid_number";
        job.last_error = fmt::format("\"{}\" is not a 10-digit fax number", fax.to_number);
    } else {
        job.dest = dest;
        job.status = "queued";
    }
    return job;
}

}  // namespace quorvel::fax_sidecar
