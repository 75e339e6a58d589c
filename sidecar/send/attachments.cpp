/*
 * Turns a supported attachment into a PDF that a send can use, and keeps the registry of temporary
 * files made along the way. prepare_attachment is the entry: it reads the file, picks a kind from
 * its first bytes or else its extension, then passes a readable PDF through or converts into a new
 * file from TempFiles. The TIFF, picture and text converters draw on a Cairo PDF surface and end
 * in finish, which reports write errors; Word documents go through a LibreOffice process.
 * TempFiles guards its set of paths with a lock, since make, owns and remove share it.
 */
#include "send/attachments.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <fmt/format.h>

#include "documents/document_kind.h"
#include "documents/pdf_raster.h"
#include "util/atomic_file.h"
#include "util/safe_save.h"
#include "util/text.h"

// Handed to posix_spawn, so LibreOffice runs with this process's environment.
extern char** environ;

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

// PDF points, 72 to the inch: Letter paper with half-inch margins, which leaves 540 by 720 for
// content.
constexpr double kPageW = 612.0, kPageH = 792.0, kMargin = 36.0;

enum class Kind { Pdf, Tiff, Image, Text, Html, Word, Unknown };

// Content wins over the name: a PDF called notes.txt is still Pdf. The extension counts only when
// the leading bytes match none of the cases below, and it is the only way to reach Text, Html and
// Word.
Kind kind_of(const fs::path& p, const std::string& head) {
    if (auto sniffed = sniff_document_kind(head)) {
        switch (*sniffed) {
            case DocumentKind::Pdf:
                return Kind::Pdf;
            case DocumentKind::Tiff:
                return Kind::Tiff;
            case DocumentKind::Jpeg:
            case DocumentKind::Png:
                return Kind::Image;
        }
    }
    std::string ext = ascii_lower(p.extension().string());
    if (ext == ".txt" || ext == ".text") return Kind::Text;
    if (ext == ".html" || ext == ".htm") return Kind::Html;
    if (ext == ".doc" || ext == ".docx" || ext == ".odt" || ext == ".rtf") return Kind::Word;
    return Kind::Unknown;
}

// Places one picture (premultiplied ARGB) on its own Letter page, scaled to fit the margins.
void add_image_page(cairo_t* cr, cairo_surface_t* image) {
    double w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    // The smaller ratio keeps the whole picture inside the margins without distortion. A 1080 by
    // 720 picture gets min(0.5, 1.0) = 0.5, so it is drawn 540 by 360 with its corner at (36,
    // 216). Small pictures are enlarged by the same rule.
    double scale = std::min((kPageW - 2 * kMargin) / w, (kPageH - 2 * kMargin) / h);
    // The save and restore pair keeps this picture's transform from carrying over to the next page
    // drawn on the same context.
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Translate comes before scale so that the offsets count in page points, not in scaled picture
    // pixels.
    cairo_translate(cr, (kPageW - w * scale) / 2, (kPageH - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_show_page(cr);
}

// Repacks pixels with red in the lowest byte, as libtiff delivers them, into Cairo's RGB24 words
// with red in bits 16 to 23. The result has no alpha, so transparency is blended away here. The
// caller owns the returned surface.
cairo_surface_t* surface_from_rgba(const uint32_t* abgr, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        // Rows are found through Cairo's stride, which may be wider than the pixels of a row.
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            uint32_t p = abgr[static_cast<size_t>(y) * w + x];
            uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
            // Transparent parts print as white paper.
            r = (r * a + 255 * (255 - a)) / 255;
            g = (g * a + 255 * (255 - a)) / 255;
            b = (b * a + 255 * (255 - a)) / 255;
            row[x] = (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that the pixels were written behind its back, or it may use stale
    // contents.
    cairo_surface_mark_dirty(s);
    return s;
}

// Packs a pixbuf in libtiff's pixel order so that surface_from_rgba can do the blending for both
// sources. The pixbuf stays the caller's.
cairo_surface_t* surface_from_pixbuf(GdkPixbuf* pb) {
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    std::vector<uint32_t> abgr(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The row stride may include padding, so a pixel's address cannot be computed from
            // width times channels alone.
            const guchar* p = px + y * stride + x * n;
            // Three-channel pictures have no alpha byte; 255 makes them fully opaque.
            uint32_t a = n == 4 ? p[3] : 255;
            abgr[static_cast<size_t>(y) * w + x] = p[0] | (p[1] << 8) | (p[2] << 16) | (a << 24);
        }
    }
    return surface_from_rgba(abgr.data(), w, h);
}

// Closes a PDF and releases both handles, so callers must not touch either afterwards. Finishing
// the surface writes out the remaining data, which is why the status is read after that, when a
// failed write shows, and before the surface is destroyed.
tl::expected<void, std::string> finish(cairo_surface_t* pdf, cairo_t* cr) {
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    cairo_status_t st = cairo_surface_status(pdf);
    cairo_surface_destroy(pdf);
    if (st != CAIRO_STATUS_SUCCESS) return tl::unexpected(std::string(cairo_status_to_string(st)));
    return {};
}

tl::expected<void, std::string> tiff_to_pdf(const fs::path& src, const fs::path& out) {
    TIFF* tif = TIFFOpen(src.c_str(), "r");
    if (tif == nullptr) return tl::unexpected(std::string("the TIFF file cannot be read"));
    cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), kPageW, kPageH);
    cairo_t* cr = cairo_create(pdf);
    bool ok = true;
    // Each TIFF directory is one page, and opening the file has already selected the first, so the
    // body runs before TIFFReadDirectory moves on.
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
        // A missing size tag leaves its zero in place and is refused here. The top-left
        // orientation makes libtiff deliver rows in the order surface_from_rgba expects.
        if (w == 0 || h == 0 ||
            !TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            ok = false;
            break;
        }
        cairo_surface_t* img =
            surface_from_rgba(raster.data(), static_cast<int>(w), static_cast<int>(h));
        add_image_page(cr, img);
        cairo_surface_destroy(img);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    // The PDF is closed even after a bad page, to release the handles. The page error then takes
    // precedence over the closing status, and prepare_attachment deletes the partial output.
    auto done = finish(pdf, cr);
    if (!ok) return tl::unexpected(std::string("a page of the TIFF file cannot be read"));
    return done;
}

tl::expected<void, std::string> image_to_pdf(const fs::path& src, const fs::path& out) {
    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(src.c_str(), &error);
    if (pb == nullptr) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return tl::unexpected(fmt::format("the image cannot be read: {}", why));
    }
    // Photos often store their rotation as a tag instead of turning the pixels; without this step
    // they would print sideways. The call returns a reference of its own, so both pixbufs are
    // released separately.
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pb);
    g_object_unref(pb);
    cairo_surface_t* img = surface_from_pixbuf(oriented);
    g_object_unref(oriented);
    cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), kPageW, kPageH);
    cairo_t* cr = cairo_create(pdf);
    add_image_page(cr, img);
    cairo_surface_destroy(img);
    return finish(pdf, cr);
}

// The readable text of an HTML page: tags dropped, blocks on their own lines, basic entities.
std::string html_text(const std::string& html) {
    // Scripts and styles go first, contents included, because the plain tag removal below would
    // leave their code behind as text. The back reference makes the closing tag match the opening
    // one.
    std::string s = std::regex_replace(
        html, std::regex(R"(<(script|style)[^>]*>[\s\S]*?</\1\s*>)", std::regex::icase), "");
    // Line ends must be set while the tags still exist: "<p>a</p><p>b</p>" becomes "a", "b" on
    // separate lines, where stripping alone would give "ab".
    s = std::regex_replace(
        s, std::regex(R"(<(br|/p|/div|/h[1-6]|/li|/tr)[^>]*>)", std::regex::icase), "\n");
    s = std::regex_replace(s, std::regex(R"(<[^>]*>)"), "");
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" ends as the text
    // "&lt;", not as "<".
    const std::pair<const char*, const char*> entities[] = {{"&nbsp;", " "}, {"&lt;", "<"},
                                                            {"&gt;", ">"},   {"&quot;", "\""},
                                                            {"&#39;", "'"},  {"&amp;", "&"}};
    for (auto [from, to] : entities) {
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to)) {
            s.replace(at, std::strlen(from), to);
        }
    }
    return s;
}

// Returns the first executable match in PATH order, or an empty string when there is none. The
// last entry has no colon after it, so its end is the string's size and the following start lies
// beyond it, which ends the loop.
std::string find_in_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// Runs LibreOffice in a folder of its own and moves the result to a registered temporary file. It
// blocks until the process exits.
tl::expected<fs::path, std::string> word_to_pdf(const fs::path& src, TempFiles& temp) {
    std::string soffice = find_in_path("soffice");
    if (soffice.empty()) {
        return tl::unexpected(fmt::format(
            "{}: Word documents need LibreOffice, which is not installed; save it as PDF first",
            src.filename().string()));
    }
    // make creates a file, which reserves a unique, registered name; the file is then swapped for
    // a folder of the same name, where the output cannot collide with another conversion.
    auto out_dir = temp.make("office", "");
    if (!out_dir) return tl::unexpected(out_dir.error());
    fs::remove(*out_dir);
    fs::create_directories(*out_dir);
    std::vector<std::string> args = {soffice,    "--headless",      "--convert-to", "pdf",
                                     "--outdir", out_dir->string(), src.string()};
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // call returns. The list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, soffice.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, so errno is not consulted.
    if (rc != 0)
        return tl::unexpected(fmt::format("cannot start LibreOffice: {}", std::strerror(rc)));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // LibreOffice names its output after the source: letter.docx gives letter.pdf in the folder.
    // Both the exit status and the file are checked, because a zero exit alone does not prove that
    // a PDF was written.
    fs::path made = *out_dir / (src.stem().string() + ".pdf");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(made)) {
        return tl::unexpected(
            fmt::format("LibreOffice could not convert {}", src.filename().string()));
    }
    auto target = temp.make(safe_file_stem(src.stem().string()), ".pdf");
    if (!target) return tl::unexpected(target.error());
    // Both paths lie under the temporary folder, so this is a plain rename that replaces the empty
    // file from make.
    fs::rename(made, *target);
    fs::remove_all(*out_dir);
    // The folder is already gone; this call only takes its name out of the registry.
    temp.remove(out_dir->string());
    return *target;
}

}  // namespace

tl::expected<fs::path, std::string> TempFiles::make(const std::string& stem,
                                                    const std::string& ext) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    // mkostemps overwrites the six X characters in place, so tmpl holds the real path afterwards.
    // The extension's length tells it how many characters follow them.
    std::string tmpl = (dir_ / (safe_file_stem(stem, "file") + "-XXXXXX" + ext)).string();
    int fd = ::mkostemps(tmpl.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0) {
        return tl::unexpected(fmt::format("cannot create a temporary file in {}: {}", dir_.string(),
                                          std::strerror(errno)));
    }
    ::close(fd);
    // The file is closed but kept, so its name stays taken until a converter writes to it. The
    // registry holds this exact spelling of the path, and owns compares with it first.
    std::lock_guard guard(lock_);
    made_.insert(tmpl);
    return fs::path(tmpl);
}

bool TempFiles::owns(const std::string& path) const {
    {
        std::lock_guard guard(lock_);
        if (made_.count(path) != 0) return true;
    }
    // After a restart the registry is empty; a file directly in our own folder is still ours.
    std::error_code ec;
    // Resolving both paths first means that ".." parts and symbolic links are judged by where they
    // really lead. A file in a subfolder does not count, and neither does an unregistered folder.
    fs::path canon = fs::weakly_canonical(path, ec);
    fs::path root = fs::weakly_canonical(dir_, ec);
    return !ec && canon.parent_path() == root && fs::is_regular_file(canon, ec);
}

std::string TempFiles::shown_name(const fs::path& path) const {
    const std::string name = path.filename().string();
    const std::string stem = path.stem().string();
    constexpr std::size_t kSuffix = 7;  // "-XXXXXX" of mkostemps
    // The dash must stand exactly seven characters from the end, with something before it. For
    // "page-8cOdpV" that is index 11 - 7 = 4, so "page" remains.
    if (!owns(path.string()) || stem.size() <= kSuffix || stem[stem.size() - kSuffix] != '-')
        return name;
    return stem.substr(0, stem.size() - kSuffix) + path.extension().string();
}

// owns takes the lock itself and the mutex is not recursive, so the guard may only be taken after
// it. The name leaves the registry even when the deletion fails, and the result then is false.
bool TempFiles::remove(const std::string& path) {
    if (!owns(path)) return false;
    std::error_code ec;
    bool removed = fs::remove(path, ec);
    std::lock_guard guard(lock_);
    made_.erase(path);
    return removed;
}

tl::expected<void, std::string> typeset_text_pdf(const std::string& text, const fs::path& out) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), kPageW, kPageH);
    cairo_t* cr = cairo_create(pdf);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Monospace 10");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, static_cast<int>((kPageW - 2 * kMargin) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Empty text is set as one space, so an empty file still gives a page.
    pango_layout_set_text(layout, text.empty() ? " " : text.c_str(), -1);
    const double usable = kPageH - 2 * kMargin;
    // The text is one tall layout cut into pages between lines; page_top is the layout height at
    // which the current page begins.
    double page_top = 0;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double top = logical.y / double(PANGO_SCALE);
        double bottom = (logical.y + logical.height) / double(PANGO_SCALE);
        if (bottom - page_top > usable) {
            cairo_show_page(cr);
            page_top = top;
        }
        double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
        cairo_set_source_rgb(cr, 0, 0, 0);
        // Pango draws a single line from its baseline, not its top, and counts in units of
        // 1/PANGO_SCALE point.
        cairo_move_to(cr, kMargin + logical.x / double(PANGO_SCALE), kMargin + baseline - page_top);
        pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);
    // The loop emits a page only when another line follows, so the last page is emitted here.
    cairo_show_page(cr);
    return finish(pdf, cr);
}

// A result with temporary set names a file made for this send. Errors carry a text for the user,
// in most cases led by the file's name.
tl::expected<ReadyFile, std::string> prepare_attachment(const fs::path& source, TempFiles& temp) {
    const std::string shown = source.filename().string();
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        return tl::unexpected(fmt::format("{}: no such file", source.string()));
    }
    auto bytes = read_whole_file(source);
    if (!bytes) return tl::unexpected(fmt::format("{}: {}", shown, bytes.error()));
    const Kind kind = kind_of(source, bytes->substr(0, 8));
    ReadyFile ready;
    ready.name = safe_file_stem(source.stem().string(), "document") + ".pdf";
    if (kind == Kind::Pdf) {
        // The count itself is not kept; asking for it rejects a PDF that cannot be read before it
        // is sent.
        if (auto pages = pdf_page_count(*bytes); !pages) {
            return tl::unexpected(fmt::format("{}: {}", shown, pages.error()));
        }
        // The user's own file is used in place, so temporary stays false. shown_name removes the
        // random suffix if the PDF is one of the sidecar's own.
        ready.path = source.string();
        ready.name = safe_file_stem(temp.shown_name(source), "document.pdf");
        return ready;
    }
    if (kind == Kind::Unknown) {
        return tl::unexpected(
            fmt::format("{}: this kind of file cannot be faxed; use PDF, TIFF, "
                        "JPEG, PNG, text, HTML or Word",
                        shown));
    }
    // Word is handled before the shared output is made, because word_to_pdf makes its own.
    if (kind == Kind::Word) {
        auto made = word_to_pdf(source, temp);
        if (!made) return tl::unexpected(made.error());
        ready.path = made->string();
        ready.temporary = true;
        return ready;
    }
    auto out = temp.make(source.stem().string(), ".pdf");
    if (!out) return tl::unexpected(out.error());
    tl::expected<void, std::string> done;
    switch (kind) {
        case Kind::Tiff:
            done = tiff_to_pdf(source, *out);
            break;
        case Kind::Image:
            done = image_to_pdf(source, *out);
            break;
        case Kind::Text:
            done = typeset_text_pdf(*bytes, *out);
            break;
        case Kind::Html:
            done = typeset_text_pdf(html_text(*bytes), *out);
            break;
        // The other kinds have all returned above.
        default:
            break;
    }
    if (!done) {
        // The output file exists from make onwards, so a failed conversion has to remove it,
        // whether empty or half written.
        temp.remove(out->string());
        return tl::unexpected(fmt::format("{}: {}", shown, done.error()));
    }
    ready.path = out->string();
    ready.temporary = true;
    return ready;
}

}  // namespace quorvel::fax_sidecar
