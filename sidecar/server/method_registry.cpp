/*
 * Keeps the method table that requests are looked up in. The three ways to add a method fill in an
 * entry with one kind of handler and, for writers, the store whose requests must run in order.
 * Registration comes first, then `mark_quick`, which passes over names it does not find.
 */
#include "server/method_registry.h"

#include <set>
#include <stdexcept>

namespace quorvel::fax_sidecar {

void MethodRegistry::add(std::string name, MethodHandler handler) {
    // An empty store name means the method is not tied to any store's order.
    add_writer({}, std::move(name), std::move(handler));
}

void MethodRegistry::add_writer(std::string_view store, std::string name, MethodHandler handler) {
    Entry entry;
    entry.handler = std::move(handler);
    entry.store = std::string(store);
    auto [it, inserted] = handlers_.emplace(std::move(name), std::move(entry));
    // Takes the name from the existing entry, since `name` itself may have been moved from.
    if (!inserted) throw std::logic_error("sidecar method registered twice: " + it->first);
}

void MethodRegistry::add_text(std::string name, TextMethodHandler handler) {
    Entry entry;
    entry.text_handler = std::move(handler);
    auto [it, inserted] = handlers_.emplace(std::move(name), std::move(entry));
    if (!inserted) throw std::logic_error("sidecar method registered twice: " + it->first);
}

void MethodRegistry::mark_quick(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        auto it = handlers_.find(name);
        if (it == handlers_.end()) continue;
        // A store's writers run on its strand, in arrival order; they cannot run apart as well.
        if (!it->second.store.empty()) {
            throw std::logic_error("a store's writer cannot be quick: " + it->first);
        }
        it->second.quick = true;
    }
}

const MethodRegistry::Entry* MethodRegistry::find(std::string_view name) const {
    // Entries of a std::map keep their address when others are added, so the pointer stays valid
    // as long as the entry is not removed.
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodRegistry::stores() const {
    // The set leaves one name per store, however many methods write it.
    std::set<std::string> out;
    for (const auto& [name, entry] : handlers_) {
        if (!entry.store.empty()) out.insert(entry.store);
    }
    return {out.begin(), out.end()};
}

}  // namespace quorvel::fax_sidecar
