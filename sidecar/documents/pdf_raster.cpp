#include "documents/pdf_raster.h"

#include <cairo.h>
#include <jpeglib.h>
#include <poppler.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "documents/gobject_ptr.h"
#include "documents/picture.h"
#include "util/atomic_file.h"

namespace quorvel::fax_sidecar {

namespace {

// poppler builds its global state (font and encoding tables) when the first document opens and
// tears it down when the last one closes, so a sidecar that reads one document at a time would
// build it again for each. A tiny document kept open for the life of the process keeps it.
void keep_poppler_state() {
    // A function-local static is initialised once, even when several threads arrive together;
    // later calls cost almost nothing.
    static const PopplerDocument* keeper = [] {
        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        for (const char* object :
             {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"}) {
            // The offset is noted before the object is appended, and the list's new size doubles
            // as the object number. The header line is 9 bytes long, so object 1 is recorded at
            // offset 9 and appears in the table as 0000000009.
            offsets.push_back(pdf.size());
            pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), object);
        }
        const std::size_t xref = pdf.size();
        // The table counts the free entry 0 as well, so three objects give "0 4" and /Size 4. Each
        // entry must be exactly 20 bytes including its line end, which is why a space stands
        // before the newline.
        pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
        for (std::size_t at : offsets) pdf += fmt::format("{:010} 00000 n \n", at);
        pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                           offsets.size() + 1, xref);
        GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
        PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
        g_bytes_unref(bytes);
        return doc;  // never released
    }();
    (void)keeper;
}

tl::expected<GPtr<PopplerDocument>, std::string> open_pdf(std::string_view pdf) {
    keep_poppler_state();
    // Not copied: every caller keeps the bytes until the document is closed again.
    GBytes* bytes = g_bytes_new_static(pdf.data(), pdf.size());
    GError* error = nullptr;
    PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);
    if (doc == nullptr) {
        std::string why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return tl::unexpected(fmt::format("the PDF cannot be read: {}", why));
    }
    return GPtr<PopplerDocument>(doc);
}

// One page on white, at the fax resolution.
SurfacePtr render_page(PopplerDocument* doc, int index) {
    GPtr<PopplerPage> page(poppler_document_get_page(doc, index));
    if (!page) return nullptr;
    double w_pt = 0, h_pt = 0;
    poppler_page_get_size(page.get(), &w_pt, &h_pt);
    const double scale = kFaxRenderDpi / 72.0;
    const double w_px = std::max(1.0, std::ceil(w_pt * scale));
    const double h_px = std::max(1.0, std::ceil(h_pt * scale));
    // A page's size is the document's word: one claiming to be metres wide is not drawn.
    if (!check_picture_size(static_cast<std::uint64_t>(std::min(w_px, 1e9)),
                            static_cast<std::uint64_t>(std::min(h_px, 1e9)))) {
        return nullptr;
    }
    const int w = static_cast<int>(w_px);
    const int h = static_cast<int>(h_px);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render_for_printing(page.get(), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

// The pixel at (x, y) of an RGB24 surface, as its luminance.
inline unsigned luminance(const unsigned char* row, int x) {
    uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
    unsigned r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    // The weights add up to 1000, so the result stays within 0 to 255. Against the threshold of
    // 128 in write_tiff_page, pure red (76) and pure blue (29) turn black, while pure green (149)
    // turns white.
    return (r * 299 + g * 587 + b * 114) / 1000;
}

// Compresses in memory, one row at a time. Cairo keeps an RGB24 pixel in a native-endian 32-bit
// word with the top byte unused, so the channels are taken out by shifting and packed into three
// bytes for libjpeg. Rows are found by the stride, which may be wider than the pixels.
std::string encode_jpeg(cairo_surface_t* s) {
    int w = cairo_image_surface_get_width(s);
    int h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before, and they overwrite quality and
    // density, so those are set after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(kFaxRenderDpi);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> line(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            line[x * 3] = (row[x] >> 16) & 0xff;
            line[x * 3 + 1] = (row[x] >> 8) & 0xff;
            line[x * 3 + 2] = row[x] & 0xff;
        }
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg allocated this buffer with malloc and leaves it to the caller; out and out_size are
    // final only once jpeg_finish_compress has run.
    std::string bytes(reinterpret_cast<char*>(out), out_size);
    std::free(out);
    return bytes;
}

// Writes one page as its own TIFF directory. The tags must be set before the first scanline,
// because libtiff fixes the layout then. The page is a single strip as tall as the image, and its
// page number counts from 0. TIFFWriteDirectory closes the page and leaves the handle ready for
// the next.
bool write_tiff_page(TIFF* tif, cairo_surface_t* s, int index, int count) {
    int w = cairo_image_surface_get_width(s);
    int h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(kFaxRenderDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(kFaxRenderDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index),
                 static_cast<uint16_t>(count));
    // Eight pixels to a byte, rounded up: 1653 pixels need 207 bytes, and the spare bits at the
    // end stay 0.
    std::vector<unsigned char> line(static_cast<size_t>((w + 7) / 8));
    for (int y = 0; y < h; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const unsigned char* row = data + y * stride;
        for (int x = 0; x < w; ++x) {
            // With MINISWHITE a set bit is black, so the cleared line starts out white and only
            // dark pixels are marked. The leftmost pixel is the highest bit: x = 10 sets 0x20 in
            // byte 1.
            if (luminance(row, x) < 128) line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

// May return 0 for a document that opens but has no pages; the two conversions below treat that as
// an error.
tl::expected<int, std::string> pdf_page_count(std::string_view pdf) {
    auto doc = open_pdf(pdf);
    if (!doc) return tl::unexpected(doc.error());
    return poppler_document_get_n_pages(doc->get());
}

// Only one drawn surface is alive at a time, but the JPEGs of all pages are held in memory
// together.
tl::expected<std::vector<std::string>, std::string> pdf_to_jpeg_pages(std::string_view pdf) {
    auto doc = open_pdf(pdf);
    if (!doc) return tl::unexpected(doc.error());
    int n = poppler_document_get_n_pages(doc->get());
    if (n <= 0) return tl::unexpected(std::string("the PDF has no pages"));
    std::vector<std::string> pages;
    for (int i = 0; i < n; ++i) {
        SurfacePtr s = render_page(doc->get(), i);
        if (!s) return tl::unexpected(fmt::format("page {} cannot be drawn", i + 1));
        pages.push_back(encode_jpeg(s.get()));
    }
    return pages;
}

tl::expected<std::string, std::string> pdf_to_tiff(std::string_view pdf) {
    auto doc = open_pdf(pdf);
    if (!doc) return tl::unexpected(doc.error());
    int n = poppler_document_get_n_pages(doc->get());
    if (n <= 0) return tl::unexpected(std::string("the PDF has no pages"));
    // libtiff wants a seekable file; a private temporary one is simplest.
    char tmpl[] = "/tmp/fax-sidecar-tiff-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) return tl::unexpected(std::string("cannot create a temporary file"));
    ::close(fd);
    // mkstemp has already created the file under a unique name; libtiff reopens it by that name
    // and truncates it. From here on the file must be unlinked on every way out.
    TIFF* tif = TIFFOpen(tmpl, "w");
    if (tif == nullptr) {
        ::unlink(tmpl);
        return tl::unexpected(std::string("cannot write a TIFF file"));
    }
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        SurfacePtr s = render_page(doc->get(), i);
        ok = s && write_tiff_page(tif, s.get(), i, n);
    }
    // Closing flushes what libtiff still holds, so it has to come before the file is read back.
    // Reading and unlinking happen even after a failed page, and the conversion error is reported
    // ahead of a read error.
    TIFFClose(tif);
    auto bytes = read_whole_file(tmpl);
    ::unlink(tmpl);
    if (!ok) return tl::unexpected(std::string("the fax could not be converted to TIFF"));
    if (!bytes) return tl::unexpected(bytes.error());
    return *bytes;
}

}  // namespace quorvel::fax_sidecar
