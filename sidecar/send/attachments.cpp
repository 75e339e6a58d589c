#include "send/attachments.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <fmt/format.h>

#include "documents/bounded_reads.h"
#include "documents/document_kind.h"
#include "documents/document_limits.h"
#include "documents/outside_file.h"
#include "documents/pdf_raster.h"
#include "documents/picture.h"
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

// Every page of a picture (each page of a TIFF) on a Letter page of its own.
tl::expected<void, std::string> picture_to_pdf(std::string_view bytes, DocumentKind kind,
                                               const fs::path& out) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), kPageW, kPageH);
    cairo_t* cr = cairo_create(pdf);
    auto decoded = decode_picture(bytes, kind, [cr](cairo_surface_t* page) {
        add_image_page(cr, page);
        return true;
    });
    auto done = finish(pdf, cr);
    if (!decoded) return decoded;
    return done;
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

// `src` is our own copy of the user's document `shown`.
tl::expected<fs::path, std::string> word_to_pdf(const fs::path& src, const fs::path& shown,
                                                TempFiles& temp) {
    const std::string soffice = find_in_path("soffice");
    auto out_dir = temp.make("office", "");
    if (!out_dir) return tl::unexpected(out_dir.error());
    fs::remove(*out_dir);
    fs::create_directories(*out_dir);
    // LibreOffice's output, and whatever it left there when it failed, goes with the folder.
    struct Drop {
        TempFiles& temp;
        fs::path dir;
        ~Drop() {
            std::error_code ec;
            fs::remove_all(dir, ec);
            temp.remove(dir.string());
        }
    } drop{temp, *out_dir};
    std::vector<std::string> args = {soffice,    "--headless",      "--convert-to", "pdf",
                                     "--outdir", out_dir->string(), src.string()};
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
    if (rc != 0)
        return tl::unexpected(fmt::format("cannot start LibreOffice: {}", std::strerror(rc)));
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::path made = *out_dir / (src.stem().string() + ".pdf");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(made)) {
        return tl::unexpected(
            fmt::format("LibreOffice could not convert {}", shown.filename().string()));
    }
    auto target = temp.make(safe_file_stem(shown.stem().string()), ".pdf");
    if (!target) return tl::unexpected(target.error());
    fs::rename(made, *target);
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

namespace {

// The next piece of `text` from `at` to lay out on its own: whole lines up to kPieceBytes (a
// longer line is cut, never inside a UTF-8 sequence). One layout of a whole long text takes time
// growing with the square of its length; pieces keep it in step with the pages.
constexpr std::size_t kPieceBytes = 16 * 1024;

std::string_view next_piece(std::string_view text, std::size_t at) {
    std::string_view rest = text.substr(at);
    if (rest.size() <= kPieceBytes) return rest;
    std::size_t end = rest.rfind('\n', kPieceBytes);
    if (end != std::string_view::npos) return rest.substr(0, end + 1);
    end = kPieceBytes;
    while (end > 0 && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) --end;
    return rest.substr(0, end > 0 ? end : kPieceBytes);
}

}  // namespace

tl::expected<void, std::string> typeset_text_pdf(const std::string& text, const fs::path& out) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), kPageW, kPageH);
    cairo_t* cr = cairo_create(pdf);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Monospace 10");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, static_cast<int>((kPageW - 2 * kMargin) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    const double usable = kPageH - 2 * kMargin;
    double y = 0;  // where the next line starts, below the top margin
    const std::string_view all = text.empty() ? std::string_view(" ") : std::string_view(text);
    for (std::size_t at = 0; at < all.size();) {
        std::string_view piece = next_piece(all, at);
        at += piece.size();
        // The line break that ends a piece ends its last line; it starts no empty one.
        if (piece.size() > 1 && piece.back() == '\n' && at < all.size()) piece.remove_suffix(1);
        pango_layout_set_text(layout, piece.data(), static_cast<int>(piece.size()));
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            const double height = logical.height / double(PANGO_SCALE);
            if (y > 0 && y + height > usable) {
                cairo_show_page(cr);
                y = 0;
            }
            const double baseline =
                (pango_layout_iter_get_baseline(it) - logical.y) / double(PANGO_SCALE);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, kMargin + logical.x / double(PANGO_SCALE), kMargin + y + baseline);
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
            y += height;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }
    g_object_unref(layout);
    cairo_show_page(cr);
    return finish(pdf, cr);
}

tl::expected<ReadyFile, std::string> prepare_attachment(const fs::path& source, TempFiles& temp,
                                                        std::string_view shown_as) {
    const std::string shown = shown_as.empty() ? source.filename().string() : std::string(shown_as);
    using Read = tl::expected<OutsideFile, OutsideRefusal>;
    auto read = outside_reads().run<Read>(
        [source, own = process_own_files()] {
            return read_outside_file(source, kMaxAttachmentBytes, own);
        },
        kOutsideReadWait);
    if (!read) return tl::unexpected(fmt::format("{} cannot be read: {}", shown, kNotAnswering));
    auto& file = *read;
    if (!file) {
        switch (file.error().problem) {
            case OutsideProblem::Missing:
            case OutsideProblem::NotPlainFile:
                return tl::unexpected(fmt::format("{}: no such file", source.string()));
            case OutsideProblem::TooLarge:
                return tl::unexpected(
                    fmt::format("{}: the file is larger than {} MiB, more than a "
                                "fax can carry",
                                shown, kMaxAttachmentBytes / kMiB));
            case OutsideProblem::OwnFile:
                return tl::unexpected(
                    fmt::format("{} is one of Quorvel's own files", source.string()));
            case OutsideProblem::Unreadable:
                return tl::unexpected(fmt::format("{}: cannot read {}: {}", shown, source.string(),
                                                  file.error().detail));
        }
    }
    const std::string& bytes = file->bytes;
    const Kind kind = kind_of(source, bytes.substr(0, 8));
    ReadyFile ready;
    ready.name = safe_file_stem(source.stem().string(), "document") + ".pdf";
    if (kind == Kind::Unknown) {
        return tl::unexpected(
            fmt::format("{}: this kind of file cannot be faxed; use PDF, TIFF, "
                        "JPEG, PNG, text, HTML or Word",
                        shown));
    }
    if (kind == Kind::Word && find_in_path("soffice").empty()) {
        return tl::unexpected(fmt::format(
            "{}: Word documents need LibreOffice, which is not installed; save it as PDF first",
            shown));
    }
    if (kind == Kind::Pdf) {
        if (auto pages = pdf_page_count(bytes); !pages) {
            return tl::unexpected(fmt::format("{}: {}", shown, pages.error()));
        }
        // A file this sidecar made (a scan, a converted page) is sent as it lies; anything else
        // goes as the copy of what was checked here, which no one can change before the upload.
        if (temp.owns(source.string())) {
            ready.path = source.string();
            ready.name = safe_file_stem(temp.shown_name(source), "document.pdf");
            return ready;
        }
        ready.name = safe_file_stem(shown, "document.pdf");
        ready.original = source.string();
    }
    // A PDF is copied as it is and a Word document with its own extension (LibreOffice goes by
    // it); everything else is made into a PDF.
    const std::string ext =
        kind == Kind::Word ? ascii_lower(source.extension().string()) : std::string(".pdf");
    auto out = temp.make(source.stem().string(), ext);
    if (!out) return tl::unexpected(out.error());
    tl::expected<void, std::string> done;
    switch (kind) {
        case Kind::Pdf:
        case Kind::Word:
            done = write_whole_file(*out, bytes);
            break;
        case Kind::Tiff:
            done = picture_to_pdf(bytes, DocumentKind::Tiff, *out);
            break;
        case Kind::Image:
            done = picture_to_pdf(bytes, *sniff_document_kind(bytes), *out);
            break;
        case Kind::Text:
            done = typeset_text_pdf(bytes, *out);
            break;
        case Kind::Html:
            done = typeset_text_pdf(html_text(bytes), *out);
            break;
        default:
            break;
    }
    if (done && kind == Kind::Word) {
        auto made = word_to_pdf(*out, source, temp);
        temp.remove(out->string());
        if (!made) return tl::unexpected(made.error());
        ready.path = made->string();
        ready.temporary = true;
        return ready;
    }
    if (!done) {
        temp.remove(out->string());
        return tl::unexpected(fmt::format("{}: {}", shown, done.error()));
    }
    ready.path = out->string();
    ready.temporary = true;
    return ready;
}

}  // namespace quorvel::fax_sidecar
