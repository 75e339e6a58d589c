#include "documents/picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "documents/document_limits.h"
#include "documents/gobject_ptr.h"

namespace quorvel::fax_sidecar {

namespace {

// ---- TIFF, read from memory --------------------------------------------------------------------

struct TiffMemory {
    const char* data;
    toff_t size;
    toff_t at = 0;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (n <= 0 || m->at >= m->size) return 0;
    const auto take = std::min<toff_t>(static_cast<toff_t>(n), m->size - m->at);
    std::memcpy(buf, m->data + m->at, take);
    m->at += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const auto to = static_cast<std::int64_t>(offset);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(m->at);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(m->size);
    if (base + to < 0) return static_cast<toff_t>(-1);
    m->at = static_cast<toff_t>(base + to);
    return m->at;
}

int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t h) {
    return static_cast<TiffMemory*>(h)->size;
}

int tiff_map(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<TiffMemory*>(h);
    *base = const_cast<char*>(m->data);  // opened read-only: libtiff never writes through it
    *size = m->size;
    return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t != nullptr) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open_tiff(TiffMemory& memory) {
    return TiffPtr(TIFFClientOpen("picture", "r", &memory, tiff_read, tiff_write, tiff_seek,
                                  tiff_close, tiff_size, tiff_map, tiff_unmap));
}

const std::string kTiffUnreadable = "the TIFF file cannot be read";
const std::string kTiffPageUnreadable = "a page of the TIFF file cannot be read";

// Calls `page` with each page's size; stops at the first refusal or when it answers false.
template <class Page>
tl::expected<void, std::string> each_tiff_page(std::string_view bytes, Page&& page) {
    TiffMemory memory{bytes.data(), static_cast<toff_t>(bytes.size())};
    TiffPtr tif = open_tiff(memory);
    if (!tif) return tl::unexpected(kTiffUnreadable);
    do {
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
        if (w == 0 || h == 0) return tl::unexpected(kTiffPageUnreadable);
        if (auto fits = check_picture_size(w, h); !fits) return fits;
        auto more = page(tif.get(), w, h);
        if (!more) return tl::unexpected(more.error());
        if (!*more) break;
    } while (TIFFReadDirectory(tif.get()));
    return {};
}

// White paper behind whatever is transparent.
inline std::uint32_t on_white(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    r = (r * a + 255 * (255 - a)) / 255;
    g = (g * a + 255 * (255 - a)) / 255;
    b = (b * a + 255 * (255 - a)) / 255;
    return (r << 16) | (g << 8) | b;
}

SurfacePtr new_surface(std::uint32_t w, std::uint32_t h) {
    SurfacePtr s(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h)));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

tl::expected<bool, std::string> decode_tiff_page(TIFF* tif, std::uint32_t w, std::uint32_t h,
                                                 const PicturePage& page) {
    SurfacePtr s = new_surface(w, h);
    if (!s) return tl::unexpected(kTiffPageUnreadable);
    // The raster is read straight into the surface (both are 4 bytes a pixel, rows unpadded) and
    // converted in place, so a page is in memory once.
    if (cairo_image_surface_get_stride(s.get()) != static_cast<int>(w) * 4) {
        return tl::unexpected(kTiffPageUnreadable);
    }
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s.get()));
    if (!TIFFReadRGBAImageOriented(tif, w, h, px, ORIENTATION_TOPLEFT, 0)) {
        return tl::unexpected(kTiffPageUnreadable);
    }
    const std::size_t count = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = px[i];
        px[i] = on_white(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p));
    }
    cairo_surface_mark_dirty(s.get());
    return page(s.get());
}

// ---- JPEG and PNG, through gdk-pixbuf ----------------------------------------------------------

struct LoaderSize {
    bool probe = false;  // stop once the size is known
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string refusal;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* size = static_cast<LoaderSize*>(data);
    size->width = static_cast<std::uint64_t>(std::max(width, 0));
    size->height = static_cast<std::uint64_t>(std::max(height, 0));
    if (auto fits = check_picture_size(size->width, size->height); !fits) {
        size->refusal = fits.error();
    }
    // A size of nothing makes the decoder stop before it allocates the picture.
    if (size->probe || !size->refusal.empty()) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string error_text(GError* error) {
    std::string why = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return why;
}

// The decoded picture, its orientation applied; with `probe` only its size is checked.
tl::expected<GPtr<GdkPixbuf>, std::string> load_pixbuf(std::string_view bytes, DocumentKind kind,
                                                       bool probe) {
    GError* error = nullptr;
    GPtr<GdkPixbufLoader> loader(
        gdk_pixbuf_loader_new_with_type(kind == DocumentKind::Png ? "png" : "jpeg", &error));
    if (!loader)
        return tl::unexpected(fmt::format("the image cannot be read: {}", error_text(error)));
    LoaderSize size;
    size.probe = probe;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &size);
    const bool wrote = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), wrote ? &error : nullptr);
    if (!size.refusal.empty()) {
        if (error != nullptr) g_error_free(error);
        return tl::unexpected(size.refusal);
    }
    if (probe && size.width > 0) {
        if (error != nullptr) g_error_free(error);
        return GPtr<GdkPixbuf>();
    }
    if (!wrote || !closed || gdk_pixbuf_loader_get_pixbuf(loader.get()) == nullptr) {
        return tl::unexpected(fmt::format("the image cannot be read: {}", error_text(error)));
    }
    GPtr<GdkPixbuf> oriented(
        gdk_pixbuf_apply_embedded_orientation(gdk_pixbuf_loader_get_pixbuf(loader.get())));
    if (!oriented) return tl::unexpected(std::string("the image cannot be read"));
    return oriented;
}

SurfacePtr surface_from_pixbuf(GdkPixbuf* pb) {
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    SurfacePtr s = new_surface(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!s) return nullptr;
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int out_stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < h; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * out_stride);
        const guchar* in = px + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < w; ++x, in += n) {
            row[x] = on_white(in[0], in[1], in[2], n == 4 ? in[3] : 255);
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

tl::expected<void, std::string> check_picture_size(std::uint64_t width, std::uint64_t height) {
    if (width <= kMaxPictureSide && height <= kMaxPictureSide &&
        width * height <= kMaxPicturePixels) {
        return {};
    }
    return tl::unexpected(fmt::format(
        "the picture is {} x {} pixels, more than a fax page can carry (at most {} million "
        "pixels, and {} on a side)",
        width, height, kMaxPicturePixels / 1'000'000, kMaxPictureSide));
}

tl::expected<void, std::string> decode_picture(std::string_view bytes, DocumentKind kind,
                                               const PicturePage& page) {
    if (kind == DocumentKind::Tiff) {
        return each_tiff_page(bytes, [&](TIFF* tif, std::uint32_t w, std::uint32_t h) {
            return decode_tiff_page(tif, w, h, page);
        });
    }
    if (kind != DocumentKind::Jpeg && kind != DocumentKind::Png) {
        return tl::unexpected(std::string("the file is not a picture"));
    }
    auto pixbuf = load_pixbuf(bytes, kind, false);
    if (!pixbuf) return tl::unexpected(pixbuf.error());
    SurfacePtr s = surface_from_pixbuf(pixbuf->get());
    pixbuf->reset();
    if (!s) return tl::unexpected(std::string("the image cannot be read"));
    page(s.get());
    return {};
}

tl::expected<void, std::string> check_picture(std::string_view bytes, DocumentKind kind) {
    if (kind == DocumentKind::Tiff) {
        return each_tiff_page(bytes, [](TIFF*, std::uint32_t, std::uint32_t) {
            return tl::expected<bool, std::string>(true);
        });
    }
    auto probed = load_pixbuf(bytes, kind, true);
    if (!probed) return tl::unexpected(probed.error());
    return {};
}

tl::expected<std::string, std::string> picture_first_page_png(std::string_view bytes,
                                                              DocumentKind kind) {
    std::string png;
    cairo_status_t written = CAIRO_STATUS_SUCCESS;
    auto decoded = decode_picture(bytes, kind, [&](cairo_surface_t* s) {
        written = cairo_surface_write_to_png_stream(s, append_png, &png);
        return false;
    });
    if (!decoded) return tl::unexpected(decoded.error());
    if (written != CAIRO_STATUS_SUCCESS || png.empty()) {
        return tl::unexpected(std::string("the image cannot be converted"));
    }
    return png;
}

}  // namespace quorvel::fax_sidecar
