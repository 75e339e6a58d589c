#pragma once
// The page's flat settings record over the two stores: reading with the stored forms' rules and
// defaults, and saving only the fields the page sent.
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel {

class ConfigStore;

struct SettingsView {
    std::string fax_user;
    bool validation_status = false;
    bool authentication_token_set = false;
    std::int64_t polling_frequency = 5;
    std::string download_method = "PDF";
    std::string file_name_format = "cid";
    std::string save_path;
    bool print_faxes = false;
    std::string printer_name;
    bool notifications_enabled = true;
    bool close_to_tray = false;
    std::int64_t archive_duration = 365;
    std::string theme = "light";
    std::string logging_level = "Debug";
    bool integration_enabled = false;
    std::string integration_software;
    bool libertyrx_enabled = false;
    std::int64_t libertyrx_port = 18761;
    std::string liberty_npi;
    bool liberty_api_key_configured = false;
    std::string libertyrx_allowed_ips;
    std::string winrx_path;
};

// Members in field order.
OrderedJson to_json(const SettingsView& v);

struct SaveSettingsPayload {
    std::optional<std::int64_t> polling_frequency;
    std::optional<std::int64_t> archive_duration;
    std::optional<std::string> download_method;
    std::optional<std::string> file_name_format;
    std::optional<std::string> printer_name;
    std::optional<std::string> save_path;
    std::optional<std::string> winrx_path;
    std::optional<std::string> libertyrx_allowed_ips;
    std::optional<bool> print_faxes;
    std::optional<bool> notifications_enabled;
    std::optional<bool> close_to_tray;
    std::optional<bool> libertyrx_enabled;
    std::optional<std::int64_t> libertyrx_port;
    std::optional<std::string> liberty_npi;
    std::optional<std::string> liberty_api_key;
    std::optional<std::string> theme;
    std::optional<std::string> logging_level;
    std::optional<bool> integration_enabled;
    std::optional<std::string> integration_software;
};

// Absent and null members are absent fields; unknown members are ignored. A member of the wrong
// JSON type gives the reason text (for the dispatch's argument error).
tl::expected<SaveSettingsPayload, std::string> parse_save_settings(const Json& value);

// Stored yes/no flag: true only for a three-letter text equal to "yes" in any ASCII case.
bool read_yes_no(const Json& v);
// Stored number: a JSON integer in the signed 64-bit range, or a text of an optional sign and
// decimal digits in that range; anything else is empty.
std::optional<std::int64_t> read_stored_number(const Json& v);

SettingsView read_settings(const ConfigStore& global, const ConfigStore& device);

// Writes the present fields and saves the stores that changed (Global first); the error is the
// text of the first save that failed.
tl::expected<void, std::string> write_settings(const SaveSettingsPayload& p, ConfigStore& global,
                                               ConfigStore& device);

}  // namespace quorvel
