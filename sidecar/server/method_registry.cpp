#include "server/method_registry.h"

#include <stdexcept>

namespace quorvel::fax_sidecar {

void MethodRegistry::add(std::string name, MethodHandler handler) {
    auto [it, inserted] = handlers_.emplace(std::move(name), std::move(handler));
    if (!inserted) throw std::logic_error("sidecar method registered twice: " + it->first);
}

const MethodHandler* MethodRegistry::find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::fax_sidecar
