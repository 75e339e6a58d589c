#pragma once
// Where the two remote services live: the account backend ("qvapi") and the fax service.
//
// Each base URL (scheme, host and optional port, no trailing slash) comes from, in order of
// precedence: the environment variable (QUORVEL_QVAPI_URL / QUORVEL_FAX_API_URL, for local runs and
// tests), the "Global" store's "Services" section (`qvapi_base_url` / `fax_api_base_url`), then the
// value baked in at build time (CMake cache variables of the same names as the environment ones).
//
// Resolution never fails; whether a URL may be used is `check_service_url`'s call, which the HTTP
// layer makes before every request, so a bad setting fails loudly instead of leaking a token over
// plain http.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

enum class Service { Qvapi, FaxApi };

// The base URL of `service`, trailing slashes removed: the environment, else `setting` (the
// stored value; empty when none), else the build default. Reading the setting from the "Global"
// store is config/service_settings.h's part.
std::string resolve_service_url(Service service, std::string_view setting);

// The key of the "Services" section that holds `service`'s base URL.
std::string_view service_setting_key(Service service);

// The build-time default of `service`.
std::string_view service_default_url(Service service);

// The environment variable that overrides `service`'s base URL.
std::string_view service_env_variable(Service service);

// True for an address on a ".invalid" host: the build's placeholder when nobody configured one,
// and never reachable.
bool is_placeholder_url(std::string_view url);

// Refuses anything but https, except plain http to a loopback host (127.0.0.0/8, ::1,
// "localhost"), which the stand-ins and local runs use. The error text says why.
tl::expected<void, std::string> check_service_url(std::string_view url);

// True for "localhost", an IPv4 address in 127.0.0.0/8 and the IPv6 loopback (bracketed or not).
bool is_loopback_host(std::string_view host);

}  // namespace quorvel
