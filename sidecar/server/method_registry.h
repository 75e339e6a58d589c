#pragma once
// The sidecar's one method table, name to handler. Each area registers its methods from its own
// file (methods/*_methods.cpp) through one line in methods/method_table.cpp.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::fax_sidecar {

struct MethodContext;

// The text the core hands on to the page as the call's failure.
struct MethodError {
    std::string message;
};

using MethodResult = tl::expected<Json, MethodError>;
// `params` is always an object here: the server turns an absent or null params into {}.
using MethodHandler = std::function<MethodResult(MethodContext& ctx, const Json& params)>;

template <class... A>
tl::unexpected<MethodError> fail(fmt::format_string<A...> f, A&&... a) {
    return tl::unexpected(MethodError{fmt::format(f, std::forward<A>(a)...)});
}

class MethodRegistry {
  public:
    // A second registration of one name is a programming error and throws.
    void add(std::string name, MethodHandler handler);
    const MethodHandler* find(std::string_view name) const;
    size_t size() const { return handlers_.size(); }

  private:
    std::map<std::string, MethodHandler, std::less<>> handlers_;
};

}  // namespace quorvel::fax_sidecar
