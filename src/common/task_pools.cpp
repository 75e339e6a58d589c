/*
 * Rethrows the stored exception so the catch clauses can tell its type, then logs what() for
 * standard exceptions and a fixed text otherwise.
 */
#include "common/task_pools.h"

#include "common/log.h"

namespace quorvel {

void report_escaped_exception(std::string_view what, std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::error("quorvel::runtime", "{} failed: {}", what, e.what());
    } catch (...) {
        log::error("quorvel::runtime", "{} failed with an unknown exception", what);
    }
}

}  // namespace quorvel
