#pragma once
// Faxes handed in by a pharmacy system become outbox jobs of their own type ("crx" for
// Computer-Rx, "liberty" for LibertyRx) and are sent by the outbox like any other job.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "send/outbox_store.h"

namespace quorvel::fax_sidecar {

class SidecarConfig;
class TempFiles;

// The workstation's first claimed fax number (ten digits), or empty when it has none.
std::string default_caller(const SidecarConfig& config);

struct IntegrationFax {
    std::string type;                // "crx" or "liberty"
    std::string to_number;           // as the pharmacy system wrote it
    std::string caller;              // empty: the workstation's default
    std::filesystem::path document;  // a file in the sidecar's temporary folder
    std::string name;                // what the pharmacy system called it (empty: none)
};

inline constexpr std::string_view kNoCallerError =
    "This workstation has no fax number to send from: claim one in Settings";

// A fresh job key "<type>-<16 hex digits>".
std::string new_integration_key(std::string_view type);

// A job for the fax: "queued" when the number is a fax number, else "invalid_number" (kept,
// waiting for the user's correction). The document is converted to PDF when needed. Without a
// number to send from there is no job: the caller keeps the request for later.
tl::expected<OutboxJob, std::string> make_integration_job(
    const IntegrationFax& fax, const SidecarConfig& config, TempFiles& temp,
    std::chrono::system_clock::time_point now);

}  // namespace quorvel::fax_sidecar
