#pragma once
// A sidecar wired to the account and fax-service stand-ins, with a fake core that hands out the
// account's bearer token, for the tests of everything that talks to the fax service.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "sidecar_process.h"
#include "standins/account_standin.h"
#include "standins/fax_service_standin.h"
#include "support/sandbox.h"

namespace quorvel::testing {

inline constexpr const char* kFaxUser = "100@fax.test";
inline constexpr const char* kSecondMailbox = "101@fax.test";
inline constexpr const char* kOwnNumber = "5555550100";
inline constexpr const char* kOtherNumber = "5555550101";

class FaxServiceFixture : public ::testing::Test {
  protected:
    FaxServiceFixture();

    SidecarSandbox sandbox() const { return SidecarSandbox{dir_.path()}; }
    std::filesystem::path save_dir() const { return dir_.path() / "faxes"; }
    std::filesystem::path print_record() const { return dir_.path() / "printed.jsonl"; }

    // Writes the Device store: retrieval on for kOwnNumber, saving to save_dir(), plus `options`
    // (section "Fax Options") and `account` (section "Account") over those defaults; and the
    // Global store with kFaxUser connected, as the core leaves it after connecting.
    void write_device_config(const Json& options = Json::object(),
                             const Json& account = Json::object());
    // A sidecar whose core answers auth.* from the account stand-in. Printing is recorded in
    // print_record() unless `env` sets FAX_SIDECAR_PRINT_RECORD to "" (CUPS prints then).
    std::unique_ptr<SidecarProcess> start_sidecar(
        const std::map<std::string, std::string>& env = {});

    // Files of the save folder, sorted by name.
    std::vector<std::string> saved_files() const;
    // The next event named `name` (from where the last wait stopped).
    Json wait_event(SidecarProcess& sc, const std::string& name);
    // Runs a pass with poll_now and returns the events from its start to its end, in order.
    std::vector<Json> poll_once(SidecarProcess& sc);

    standins::AccountStandin account_;
    standins::FaxServiceStandin fax_;
    TempDir dir_;
    int refreshes_ = 0;
};

// The whole content of a file (empty when it cannot be read).
std::string file_bytes(const std::filesystem::path& p);

// "pdfinfo"/"tiffinfo" output of a file.
std::string run_tool(const std::vector<std::string>& argv);

}  // namespace quorvel::testing
