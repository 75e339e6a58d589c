#pragma once
// Reads a dispatcher answer back as the page would: the JSON text parsed, or the rejection text.
#include "commands/dispatcher.h"

namespace quorvel::testing {

inline CommandResult parse_answer(const CommandAnswer& answer) {
    if (!answer) return tl::unexpected(answer.error());
    return OrderedJson::parse(*answer);
}

}  // namespace quorvel::testing
