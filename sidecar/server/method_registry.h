#pragma once
// The sidecar's one method table, name to handler. Each area registers its methods from its own
// file (methods/*_methods.cpp) through one line in methods/method_table.cpp.
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
// The result as compact JSON text (invalid UTF-8 already replaced), for answers of megabytes that
// are written straight from their rows instead of through a value and its copies.
using TextMethodResult = tl::expected<std::string, MethodError>;
using TextMethodHandler = std::function<TextMethodResult(MethodContext& ctx, const Json& params)>;

template <class... A>
tl::unexpected<MethodError> fail(fmt::format_string<A...> f, A&&... a) {
    return tl::unexpected(MethodError{fmt::format(f, std::forward<A>(a)...)});
}

class MethodRegistry {
  public:
    struct Entry {
        MethodHandler handler;
        // Set instead of `handler` for methods that write their result's text themselves.
        TextMethodHandler text_handler;
        // The store the method writes ("" for none). Requests of the methods writing one store
        // run one at a time, in the order they arrived; all others run side by side.
        std::string store;
        // Answers at once from memory or a local file: it runs apart from the methods that may
        // wait on the network, a device or a converter, so those never hold it up.
        bool quick = false;
    };

    // A second registration of one name is a programming error and throws.
    void add(std::string name, MethodHandler handler);
    // A method that changes `store` (the cover settings, the address book, ...).
    void add_writer(std::string_view store, std::string name, MethodHandler handler);
    // A method that reads only and answers with its result's JSON text.
    void add_text(std::string name, TextMethodHandler handler);
    // Marks the named methods quick; names not registered (test hooks off) are passed over, a
    // store's writer is a programming error and throws.
    void mark_quick(std::initializer_list<std::string_view> names);
    const Entry* find(std::string_view name) const;
    size_t size() const { return handlers_.size(); }
    // Every store some method writes.
    std::vector<std::string> stores() const;

  private:
    std::map<std::string, Entry, std::less<>> handlers_;
};

}  // namespace quorvel::fax_sidecar
