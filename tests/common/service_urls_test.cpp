#include "config/service_settings.h"

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "support/sandbox.h"

namespace quorvel::testing {
namespace {

TEST(ServiceUrls, OnlyHttpsOrLoopbackHttpIsAccepted) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://qvapi.example.com", true},
        {"HTTPS://qvapi.example.com:8443/x", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.8.9.10", true},
        {"http://localhost:3000", true},
        {"http://[::1]:3000", true},
        {"http://qvapi.example.com", false},
        {"http://128.0.0.1", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_service_url(c.url).has_value(), c.allowed) << c.url;
    }
}

TEST(ServiceUrls, EnvironmentWinsOverStoreOverBuildDefault) {
    TempDir dir;
    ScopedEnv env;
    // Values from the surrounding shell would win over the store and spoil the checks below.
    env.unset("QUORVEL_QVAPI_URL");
    env.unset("QUORVEL_FAX_API_URL");
    auto global = ConfigStore::load(dir.path() / "config.json", "Global");

    EXPECT_EQ(service_base_url(Service::Qvapi, global.get()), service_default_url(Service::Qvapi));
    // Without a store the lookup goes straight to the default.
    EXPECT_EQ(service_base_url(Service::FaxApi, nullptr), service_default_url(Service::FaxApi));

    global->set("Services", "qvapi_base_url", "https://qv.example.com/");
    global->set("Services", "fax_api_base_url", "");  // empty: not set
    EXPECT_EQ(service_base_url(Service::Qvapi, global.get()), "https://qv.example.com");
    EXPECT_EQ(service_base_url(Service::FaxApi, global.get()),
              service_default_url(Service::FaxApi));

    // Replaces the stored URL, and both trailing slashes are cut off.
    env.set("QUORVEL_QVAPI_URL", "http://127.0.0.1:9000//");
    EXPECT_EQ(service_base_url(Service::Qvapi, global.get()), "http://127.0.0.1:9000");
}

// An address nobody configured (the build's ".invalid" placeholder) is refused before any
// request; one set anywhere is not.
TEST(ServiceUrls, AnAddressNobodyConfiguredIsRefused) {
    if (!is_placeholder_url(service_default_url(Service::Qvapi)) ||
        !is_placeholder_url(service_default_url(Service::FaxApi))) {
        GTEST_SKIP() << "this build names its services";
    }
    TempDir dir;
    ScopedEnv env;
    env.unset("QUORVEL_QVAPI_URL");
    env.unset("QUORVEL_FAX_API_URL");
    auto global = ConfigStore::load(dir.path() / "config.json", "Global");
    EXPECT_EQ(service_refusal(Service::Qvapi, global.get()),
              "No address is configured for the account service: an administrator sets "
              "\"qvapi_base_url\" in the \"Services\" section of the settings shared by every user "
              "of this computer (" +
                  (dir.path() / "config.json").string() + ").");
    EXPECT_TRUE(service_refusal(Service::FaxApi, nullptr));

    global->set("Services", "qvapi_base_url", "https://qv.example.com");
    EXPECT_FALSE(service_refusal(Service::Qvapi, global.get()));
    env.set("QUORVEL_FAX_API_URL", "http://127.0.0.1:9000");
    EXPECT_FALSE(service_refusal(Service::FaxApi, nullptr));

    EXPECT_TRUE(is_placeholder_url("https://fax-api.quorvel.INVALID./x"));
    EXPECT_FALSE(is_placeholder_url("https://invalid.example.com"));
}

}  // namespace
}  // namespace quorvel::testing
