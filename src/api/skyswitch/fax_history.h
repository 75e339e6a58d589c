#pragma once
// The merged fax history: one page of every mailbox's inbound and outbound list, each fax once,
// only the lines this workstation retrieves for, newest first, with the backend's fax tags.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/skyswitch/fax_records.h"
#include "common/json.h"

namespace quorvel {
struct AppState;
class ConfigStore;
}  // namespace quorvel

namespace quorvel::skyswitch {

struct FaxHistoryResult {
    std::vector<FaxSummary> faxes;
    std::int64_t page = 1;
    std::optional<std::string> error;  // left out of the JSON while absent
};

// {faxes, total, page, error?}; total is the number of rows returned.
OrderedJson fax_history_json(FaxHistoryResult result);

// Account.selected_fax_numbers of the per-user store as 10-digit texts; empty: no selection.
std::set<std::string> selected_fax_number_set(const ConfigStore& device);

// ["inbound"], ["outbound"], or both for anything else (the match is exact).
std::vector<std::string> history_directions(const std::optional<std::string>& direction);

// Merges list replies in request order: each fax once (the first met), only the lines of the
// selection (an empty selection keeps all), then newest first.
class HistoryMerger {
  public:
    explicit HistoryMerger(std::set<std::string> selected) : selected_(std::move(selected)) {}

    void add_list(const Json& reply, const std::string& direction);
    // Stable: faxes of the same instant keep the order they were met in; faxes without a readable
    // date come last.
    std::vector<FaxSummary> take_sorted();

  private:
    struct Pending {
        FaxSummary row;
        std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> created;
    };
    std::set<std::string> selected_;
    std::unordered_set<std::string> seen_;
    std::vector<Pending> rows_;
};

// Never fails: failures of single requests drop their rows and are logged; `error` is set when
// there is no bearer token, or when not one list request could be read.
FaxHistoryResult fetch_fax_history(const AppState& state,
                                   const std::optional<std::string>& direction, std::int64_t page);

}  // namespace quorvel::skyswitch
