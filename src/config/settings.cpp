/*
 * Translates between the page's flat settings and the JSON values in the two stores. read_settings
 * fills a SettingsView from both stores and to_json turns it into an object; the other way,
 * parse_save_settings checks the types of a JSON object and write_settings stores the fields that
 * are present. Numbers are written as decimal text and flags as Yes or No, forms the readers take
 * back, so both sides must change together. The API key travels one way: it is stored encrypted,
 * and reading tells just whether one is there.
 */
#include "config/settings.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "common/log.h"
#include "config/config_store.h"
#include "platform/data_protection.h"

namespace quorvel {

namespace {

constexpr std::string_view kTarget = "quorvel::config";

// The fallback replaces a value that is not text. A stored empty text stays empty, so an empty
// download_method reads as "" and not as "PDF".
std::string text_or(const Json& v, std::string fallback) {
    return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

// get_ref looks at the text without copying it, but throws for another type, so the type check has
// to come first.
bool non_empty_text(const Json& v) {
    return v.is_string() && !v.get_ref<const std::string&>().empty();
}

const char* yes_no(bool b) {
    return b ? "Yes" : "No";
}

// For " ab " the first and last kept positions are 1 and 2, so 2 - 1 + 1 = 2 characters remain.
// White space alone gives an empty text.
std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The JSON library holds an integer as signed or unsigned. An unsigned one above
// 9223372036854775807 would not survive the conversion to signed, so it is refused; a signed one
// fits by its type.
bool fits_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return v.is_number_integer();
}

}  // namespace

// Lowering is limited to ASCII, so the locale plays no part. "YES" gives true, "Yes " fails on its
// size of 4, and a JSON true gives false, which is why read_settings tests for booleans itself
// where it accepts them.
bool read_yes_no(const Json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(s[0]) == 'y' && lower(s[1]) == 'e' && lower(s[2]) == 's';
}

// Failure is an empty result, so the caller picks the default. "+7" gives 7 and "-7" gives -7,
// while " 7", the number 5.0 and the text "9223372036854775808" give nothing.
std::optional<std::int64_t> read_stored_number(const Json& v) {
    if (v.is_number_integer()) {
        if (!fits_i64(v)) return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (!v.is_string()) return std::nullopt;
    std::string_view s = v.get_ref<const std::string&>();
    // from_chars takes a leading "-" but not a "+".
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Without this test "+-7" would lose its plus and be parsed as -7.
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty() || (s.front() == '-' && s.size() == 1)) return std::nullopt;
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars stops at the first character it cannot use and still reports success, so "12x"
    // would pass as 12 if the end were not compared.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

// OrderedJson keeps the order of insertion, so the sequence of these assignments is the order of
// the members in the output.
OrderedJson to_json(const SettingsView& v) {
    OrderedJson j;
    j["fax_user"] = v.fax_user;
    j["validation_status"] = v.validation_status;
    j["authentication_token_set"] = v.authentication_token_set;
    j["polling_frequency"] = v.polling_frequency;
    j["download_method"] = v.download_method;
    j["file_name_format"] = v.file_name_format;
    j["save_path"] = v.save_path;
    j["print_faxes"] = v.print_faxes;
    j["printer_name"] = v.printer_name;
    j["notifications_enabled"] = v.notifications_enabled;
    j["close_to_tray"] = v.close_to_tray;
    j["archive_duration"] = v.archive_duration;
    j["theme"] = v.theme;
    j["logging_level"] = v.logging_level;
    j["integration_enabled"] = v.integration_enabled;
    j["integration_software"] = v.integration_software;
    j["libertyrx_enabled"] = v.libertyrx_enabled;
    j["libertyrx_port"] = v.libertyrx_port;
    j["liberty_npi"] = v.liberty_npi;
    j["liberty_api_key_configured"] = v.liberty_api_key_configured;
    j["libertyrx_allowed_ips"] = v.libertyrx_allowed_ips;
    j["winrx_path"] = v.winrx_path;
    return j;
}

namespace {

// Reads optional members one after another and keeps the first mismatch. Once error_ is set, later
// field calls return at once, so the caller can list its fields without checks in between and ask
// error() at the end. The JSON is held by reference and must outlive the reader.
class PayloadReader {
public:
    explicit PayloadReader(const Json& v) : v_(v) {}

    template <class T>
    void field(const char* name, std::optional<T>& out) {
        if (!error_.empty()) return;
        auto it = v_.find(name);
        // A null leaves the optional empty, so write_settings does not touch the stored value;
        // emptying a text setting takes an empty text.
        if (it == v_.end() || it->is_null()) return;
        const Json& x = *it;
        // The branch is picked at compile time from the optional's type, so the declaration in
        // SaveSettingsPayload decides which JSON type is accepted.
        if constexpr (std::is_same_v<T, bool>) {
            if (!x.is_boolean()) return wrong(name, x, "a boolean");
            out = x.get<bool>();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            // 5.0 is refused because it is a floating-point value, and 9223372036854775808 because
            // it does not fit.
            if (!x.is_number_integer() || !fits_i64(x)) return wrong(name, x, "i64");
            out = x.get<std::int64_t>();
        } else {
            if (!x.is_string()) return wrong(name, x, "a string");
            out = x.get<std::string>();
        }
    }

    const std::string& error() const { return error_; }

private:
    // type_name says just "number" for numbers of either sort, so those are described together
    // with their value. Sending 5 for theme gives a text that names the integer 5, the expected
    // string and the field.
    void wrong(const char* name, const Json& x, const char* expected) {
        std::string got = x.type_name();
        if (x.is_number_integer()) got = fmt::format("integer `{}`", x.dump());
        if (x.is_number_float()) got = fmt::format("floating point `{}`", x.dump());
        if (x.is_string()) got = fmt::format("string {}", x.dump());
        error_ = fmt::format("invalid type: {}, expected {} (field `{}`)", got, expected, name);
    }

    const Json& v_;
    std::string error_;
};

}  // namespace

tl::expected<SaveSettingsPayload, std::string> parse_save_settings(const Json& value) {
    if (!value.is_object()) {
        return tl::unexpected(fmt::format("invalid type: {}, expected struct SaveSettingsPayload",
                                          value.type_name()));
    }
    SaveSettingsPayload p;
    PayloadReader r(value);
    r.field("polling_frequency", p.polling_frequency);
    r.field("archive_duration", p.archive_duration);
    r.field("download_method", p.download_method);
    r.field("file_name_format", p.file_name_format);
    r.field("printer_name", p.printer_name);
    r.field("save_path", p.save_path);
    r.field("winrx_path", p.winrx_path);
    r.field("libertyrx_allowed_ips", p.libertyrx_allowed_ips);
    r.field("print_faxes", p.print_faxes);
    r.field("notifications_enabled", p.notifications_enabled);
    r.field("close_to_tray", p.close_to_tray);
    r.field("libertyrx_enabled", p.libertyrx_enabled);
    r.field("libertyrx_port", p.libertyrx_port);
    r.field("liberty_npi", p.liberty_npi);
    r.field("liberty_api_key", p.liberty_api_key);
    r.field("theme", p.theme);
    r.field("logging_level", p.logging_level);
    r.field("integration_enabled", p.integration_enabled);
    r.field("integration_software", p.integration_software);
    // The payload may be half filled when a field failed, so it is dropped and just the reason
    // goes back; no store has been touched yet.
    if (!r.error().empty()) return tl::unexpected(r.error());
    return p;
}

// Where a line names its default twice, the outer one replaces a stored value of the wrong form: a
// polling_frequency of "10" gives 10, one of "soon" gives 5. The defaults repeat the initialisers
// in SettingsView, so change them together.
SettingsView read_settings(const ConfigStore& g, const ConfigStore& d) {
    SettingsView v;
    auto number = [](const Json& j, std::int64_t fallback) {
        return read_stored_number(j).value_or(fallback);
    };
    v.fax_user = text_or(g.get("Account", "fax_user", ""), "");
    const Json validation = g.get("Account", "validation_status", false);
    // Only a JSON true counts here; the text "Yes" does not, unlike in the flags read through
    // read_yes_no.
    v.validation_status = validation.is_boolean() && validation.get<bool>();
    v.authentication_token_set = non_empty_text(g.get("Account", "authentication_token"));
    v.polling_frequency = number(d.get("Fax Options", "polling_frequency", 5), 5);
    v.download_method = text_or(d.get("Fax Options", "download_method", "PDF"), "PDF");
    v.file_name_format = text_or(d.get("Fax Options", "file_name_format", "cid"), "cid");
    v.save_path = text_or(d.get("Fax Options", "save_path", ""), "");
    v.print_faxes = read_yes_no(d.get("Fax Options", "print_faxes", "No"));
    v.printer_name = text_or(d.get("Fax Options", "printer_name", ""), "");
    v.notifications_enabled = read_yes_no(d.get("Fax Options", "notifications_enabled", "Yes"));
    v.close_to_tray = read_yes_no(d.get("Fax Options", "close_to_tray", "No"));
    v.archive_duration = number(d.get("Fax Options", "archive_duration", 365), 365);
    v.theme = text_or(d.get("UserSettings", "theme", "light"), "light");
    v.logging_level = text_or(g.get("UserSettings", "logging_level", "Debug"), "Debug");

    const Json integration = g.get("Integrations", "integration_settings");
    // Any other form leaves both integration fields at their SettingsView defaults, off and empty.
    if (integration.is_object()) {
        const auto enabled = integration.find("enable_third_party");
        if (enabled != integration.end()) {
            // Takes a JSON boolean as well as the Yes or No text that write_settings stores.
            v.integration_enabled =
                enabled->is_boolean() ? enabled->get<bool>() : read_yes_no(*enabled);
        }
        const auto software = integration.find("integration_software");
        if (software != integration.end()) v.integration_software = text_or(*software, "");
    }

    v.libertyrx_enabled = read_yes_no(d.get("Integrations", "libertyrx_enabled", "No"));
    v.libertyrx_port = number(d.get("Integrations", "libertyrx_port", 18761), 18761);
    // An installation-wide NPI decides for every workstation, whatever each has saved.
    const Json global_npi = g.get("Integrations", "liberty_npi");
    // Only null lets the workstation's value through. Any other global value decides, and one that
    // is not text reads as empty.
    v.liberty_npi = global_npi.is_null() ? text_or(d.get("Integrations", "liberty_npi", ""), "")
                                         : text_or(global_npi, "");
    v.liberty_api_key_configured = non_empty_text(d.get("Integrations", "liberty_api_key_enc"));
    v.libertyrx_allowed_ips = text_or(d.get("Integrations", "libertyrx_allowed_ips", ""), "");
    v.winrx_path = text_or(d.get("Integrations", "winrx_path", ""), "");
    return v;
}

// The helpers skip empty optionals, so a field that was not sent keeps its stored value. Those for
// the device store all go through put, which also notes that this store needs saving; the global
// store is handled separately further down.
tl::expected<void, std::string> write_settings(const SaveSettingsPayload& p, ConfigStore& g,
                                               ConfigStore& d) {
    bool device_changed = false;
    auto put = [&](const char* section, const char* key, Json value) {
        d.set(section, key, std::move(value));
        device_changed = true;
    };
    auto text = [&](const char* section, const char* key, const std::optional<std::string>& v) {
        if (v) put(section, key, *v);
    };
    auto number = [&](const char* section, const char* key, const std::optional<std::int64_t>& v) {
        // Stored as text: 10 becomes "10", which read_stored_number turns back into 10.
        if (v) put(section, key, std::to_string(*v));
    };
    auto flag = [&](const char* section, const char* key, const std::optional<bool>& v) {
        if (v) put(section, key, yes_no(*v));
    };

    text("Fax Options", "download_method", p.download_method);
    text("Fax Options", "file_name_format", p.file_name_format);
    text("Fax Options", "printer_name", p.printer_name);
    text("Fax Options", "save_path", p.save_path);
    text("Integrations", "winrx_path", p.winrx_path);
    text("Integrations", "libertyrx_allowed_ips", p.libertyrx_allowed_ips);
    number("Fax Options", "polling_frequency", p.polling_frequency);
    number("Fax Options", "archive_duration", p.archive_duration);
    flag("Fax Options", "print_faxes", p.print_faxes);
    flag("Fax Options", "notifications_enabled", p.notifications_enabled);
    flag("Fax Options", "close_to_tray", p.close_to_tray);
    flag("Integrations", "libertyrx_enabled", p.libertyrx_enabled);
    number("Integrations", "libertyrx_port", p.libertyrx_port);
    text("Integrations", "liberty_npi", p.liberty_npi);

    if (p.liberty_api_key) {
        const std::string key = trim(*p.liberty_api_key);
        // A key that is empty after trimming changes nothing, so the stored one stays in place.
        if (!key.empty()) {
            auto protected_key = dpapi_encrypt(key);
            if (protected_key) {
                put("Integrations", "liberty_api_key_enc", *protected_key);
            } else {
                log::warn(kTarget, "Liberty API key DPAPI encrypt failed: {}",
                          dpapi_error_message(protected_key.error()));
            }
        }
    }
    text("UserSettings", "theme", p.theme);

    if (p.integration_enabled || p.integration_software) {
        // Edits a copy of the whole object, so members other than the two set here are carried
        // over. Anything but an object is replaced first, because assigning by name to a text or
        // number would throw.
        Json settings = g.get("Integrations", "integration_settings");
        if (!settings.is_object()) settings = Json::object();
        if (p.integration_enabled) settings["enable_third_party"] = yes_no(*p.integration_enabled);
        if (p.integration_software) settings["integration_software"] = *p.integration_software;
        g.set("Integrations", "integration_settings", std::move(settings));
    }
    if (p.logging_level) g.set("UserSettings", "logging_level", *p.logging_level);

    // Names the same three fields that are set in the global store above. Another global field has
    // to be added here too, or it would be set without a save.
    if (p.integration_enabled || p.integration_software || p.logging_level) {
        if (auto saved = g.save(); !saved)
            return tl::unexpected(config_error_message(saved.error()));
    }
    // A payload holding just a theme saves this store alone, and an empty payload saves neither.
    if (device_changed) {
        if (auto saved = d.save(); !saved)
            return tl::unexpected(config_error_message(saved.error()));
    }
    return {};
}

}  // namespace quorvel
