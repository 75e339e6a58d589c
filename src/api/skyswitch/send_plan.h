#pragma once
// The send plan the fax sidecar prepares and the core uploads: upload sessions of ready files, the
// digits to send from and to, the outbox entry and the sidecar's temporary files.
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::skyswitch {

struct PreparedSendFile {
    std::string path;
    std::string name;
    std::string mime;
    bool operator==(const PreparedSendFile&) const = default;
};

struct PreparedSendSession {
    std::vector<PreparedSendFile> files;  // parts filename[0], filename[1], ...
    bool operator==(const PreparedSendSession&) const = default;
};

struct PreparedSendPlan {
    bool ok = false;
    std::optional<std::string> error;
    std::string outbox_key;
    std::string caller_digits;
    std::string dest_digits;
    std::vector<PreparedSendSession> sessions;
    std::vector<std::string> temp_paths;  // the sidecar's; handed back, never deleted here
    std::string fax_user;                 // empty: the account's own fax user
    bool operator==(const PreparedSendPlan&) const = default;
};

// From the object or the array form; the text names the first fault ("missing field `ok`", ...).
tl::expected<PreparedSendPlan, std::string> decode_send_plan(const Json& value);
tl::expected<PreparedSendSession, std::string> decode_send_session(const Json& value);
tl::expected<PreparedSendFile, std::string> decode_send_file(const Json& value);

}  // namespace quorvel::skyswitch
