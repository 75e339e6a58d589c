#pragma once
// A GObject (poppler documents and pages, gdk-pixbuf pictures and loaders) owned by one reference.
#include <glib-object.h>

#include <memory>

namespace quorvel::fax_sidecar {

template <class T>
struct GObjectDeleter {
    void operator()(T* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

}  // namespace quorvel::fax_sidecar
