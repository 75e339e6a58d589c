/*
 * Turns scanned sheets into a PDF through cairo. Each add_page call copies one sheet into a
 * temporary image and paints it onto a page of matching size. The surface is created by the first
 * page and reused by later ones, and finish closes it and reports whether writing succeeded.
 * Failures come back as text.
 */
#include "scan/scan_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

namespace {

tl::unexpected<std::string> cairo_failure(cairo_status_t st) {
    return tl::unexpected(
        fmt::format("Could not write the scanned pages: {}", cairo_status_to_string(st)));
}

}  // namespace

ScanPdfWriter::ScanPdfWriter(std::filesystem::path file) : file_(std::move(file)) {}

ScanPdfWriter::~ScanPdfWriter() {
    // Covers a writer dropped before finish, such as after a failed page; finish leaves pdf_ null,
    // so nothing is released twice.
    if (pdf_ != nullptr) cairo_surface_destroy(pdf_);
}

tl::expected<void, std::string> ScanPdfWriter::add_page(const ScannedPage& page) {
    // Rows are read as tightly packed, so 1700 x 2200 pixels in 3 channels need at least
    // 11,220,000 bytes.
    if (page.width <= 0 || page.height <= 0 || page.dpi <= 0 ||
        page.samples.size() <
            static_cast<size_t>(page.width) * page.height * static_cast<size_t>(page.channels)) {
        return tl::unexpected(std::string("The scanner sent an empty page."));
    }
    // PDF lengths are points, 72 to the inch: 1700 pixels at 200 dpi scale by 0.36 to 612 points,
    // or 8.5 inches.
    const double scale = 72.0 / page.dpi;
    const double w = page.width * scale, h = page.height * scale;
    if (pdf_ == nullptr) {
        pdf_ = cairo_pdf_surface_create(file_.c_str(), w, h);
    } else {
        cairo_pdf_surface_set_size(pdf_, w, h);
    }
    // On failure cairo returns a surface in an error state, not null, so the status has to be
    // asked for.
    if (auto st = cairo_surface_status(pdf_); st != CAIRO_STATUS_SUCCESS) return cairo_failure(st);

    // cairo keeps gray and black-and-white pictures compact in the PDF on its own: it looks at
    // the pixels and writes them with as few channels and bits as they need.
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height);
    if (auto st = cairo_surface_status(image); st != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return cairo_failure(st);
    }
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < page.height; ++y) {
        // Cairo chooses the row length in bytes, so rows are found by stride and not by width.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
        const unsigned char* in =
            page.samples.data() + static_cast<size_t>(y) * page.width * page.channels;
        for (int x = 0; x < page.width; ++x) {
            const unsigned char* px = in + static_cast<size_t>(x) * page.channels;
            // A single gray sample fills all three colours: 0x80 becomes 0x808080.
            std::uint32_t r = px[0], g = page.channels == 3 ? px[1] : r,
                          b = page.channels == 3 ? px[2] : r;
            row[x] = (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that the pixels were changed behind its back.
    cairo_surface_mark_dirty(image);

    cairo_t* cr = cairo_create(pdf_);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_show_page(cr);
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    if (st != CAIRO_STATUS_SUCCESS) return cairo_failure(st);
    ++pages_;
    return {};
}

tl::expected<void, std::string> ScanPdfWriter::finish() {
    if (pdf_ == nullptr) return tl::unexpected(std::string("The scanner sent no pages."));
    cairo_surface_finish(pdf_);
    // Closing writes the last of the file, so its errors show only now, and must be read before
    // the surface is released.
    cairo_status_t st = cairo_surface_status(pdf_);
    cairo_surface_destroy(pdf_);
    pdf_ = nullptr;
    if (st != CAIRO_STATUS_SUCCESS) return cairo_failure(st);
    return {};
}

}  // namespace quorvel::fax_sidecar
