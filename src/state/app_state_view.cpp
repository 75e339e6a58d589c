/*
 * Copies the token cache and a few Device settings into a plain struct, then turns that into JSON
 * with its keys in insertion order. Missing values become empty strings or defaults.
 */
#include "state/app_state_view.h"

#include <mutex>
#include <shared_mutex>

#include "auth/auth_state.h"
#include "config/config_store.h"
#include "config/number_list.h"

namespace quorvel {

OrderedJson to_json(const AppStateView& v) {
    OrderedJson j;
    j["ready"] = v.ready;
    j["fax_user"] = v.fax_user;
    j["vintrel_mode"] = v.vintrel_mode;
    j["validation_status"] = v.validation_status;
    j["has_bearer_token"] = v.has_bearer_token;
    j["bearer_token_expires"] = v.bearer_token_expires;
    j["selected_fax_numbers"] = v.selected_fax_numbers;
    j["all_fax_numbers"] = v.all_fax_numbers;
    j["save_path"] = v.save_path;
    return j;
}

AppStateView app_state_snapshot(const SharedAuthState& auth, const ConfigStore& device) {
    // Held until return, so the Device reads below happen inside it. Code that took this lock
    // while holding the Device store's lock would reverse that order.
    std::shared_lock guard(auth.lock);
    const AuthState& s = auth.state;
    AppStateView v;
    v.selected_fax_numbers = read_number_list(device.get("Account", "selected_fax_numbers"));
    v.fax_user = s.fax_user.value_or("");
    const Json mode = device.get("Account", "vintrel_mode", "limited");
    // The default above covers a missing key; this covers a stored value of another type, such as
    // null.
    v.vintrel_mode = mode.is_string() ? mode.get<std::string>() : "limited";
    // An empty token counts as none. Expiry plays no part here.
    v.has_bearer_token = s.bearer_token && !s.bearer_token->empty();
    v.validation_status = s.validation_status;
    v.bearer_token_expires = s.bearer_token_expires_at.value_or("");
    v.all_fax_numbers = s.all_fax_numbers;
    const Json save_path = device.get("Fax Options", "save_path", "");
    v.save_path = save_path.is_string() ? save_path.get<std::string>() : "";
    v.ready = true;
    return v;
}

}  // namespace quorvel
