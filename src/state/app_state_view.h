#pragma once
// What the page sees of the application state (`get_app_state`).
#include <string>
#include <vector>

#include "common/json.h"

namespace quorvel {

class ConfigStore;
struct SharedAuthState;

struct AppStateView {
    bool ready = true;
    std::string fax_user;
    std::string vintrel_mode;
    bool validation_status = false;
    bool has_bearer_token = false;
    std::string bearer_token_expires;
    std::vector<std::string> selected_fax_numbers;
    std::vector<std::string> all_fax_numbers;
    std::string save_path;
};

// Keys in field order; never null.
OrderedJson to_json(const AppStateView& v);

// Token fields under one hold of the token cache's read lock, so they agree with each other;
// the Device store's fields are read beside it, each under that store's own lock.
AppStateView app_state_snapshot(const SharedAuthState& auth, const ConfigStore& device);

}  // namespace quorvel
