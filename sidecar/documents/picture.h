#pragma once
// Pictures handed in from outside (JPEG, PNG, TIFF of any number of pages), decoded from the bytes
// already read, never from a file name. Each page's size is read from its header and checked
// against kMaxPicturePixels before anything is decoded: a file of a few hundred kilobytes can
// claim a picture of gigabytes.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "documents/document_kind.h"

namespace quorvel::fax_sidecar {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const {
        if (s != nullptr) cairo_surface_destroy(s);
    }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Nothing when a page of `width` x `height` may be decoded, else the plain refusal.
tl::expected<void, std::string> check_picture_size(std::uint64_t width, std::uint64_t height);

// Each page in order as an RGB24 surface (transparent parts white, the picture's own orientation
// applied), one page in memory at a time. `page` returns false to stop.
using PicturePage = std::function<bool(cairo_surface_t*)>;
tl::expected<void, std::string> decode_picture(std::string_view bytes, DocumentKind kind,
                                               const PicturePage& page);

// Every page's size checked, nothing decoded.
tl::expected<void, std::string> check_picture(std::string_view bytes, DocumentKind kind);

// The first page as PNG bytes.
tl::expected<std::string, std::string> picture_first_page_png(std::string_view bytes,
                                                              DocumentKind kind);

}  // namespace quorvel::fax_sidecar
