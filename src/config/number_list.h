#pragma once
// Fax-number lists as the stores hold them: normally a JSON array of texts, but older writers
// left a comma-separated text (or a text holding a JSON array) behind.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quorvel {

// The text split at every comma, each piece trimmed of white space, empty pieces dropped.
std::vector<std::string> split_number_list(std::string_view text);

// The workstation's `selected_fax_numbers`: a JSON array gives its text elements in order (other
// elements skipped); a text that is wholly a JSON array of texts gives those texts unchanged;
// any other text is split as above; anything else gives the empty list.
std::vector<std::string> read_number_list(const Json& value);

// The account's `all_fax_numbers`: like `read_number_list`, except that a text is always split
// at its commas (it is never read as JSON).
std::vector<std::string> read_fax_number_list(const Json& value);

}  // namespace quorvel
