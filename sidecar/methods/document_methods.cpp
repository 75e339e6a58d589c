// Fax documents for the history and the send panel: saving a fax as PDF, JPG or TIFF, printing a
// file, and reading a file for a preview.
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "api/skyswitch/fax_urls.h"
#include "common/base64.h"
#include "documents/document_limits.h"
#include "documents/fax_saver.h"
#include "documents/page_documents.h"
#include "documents/pdf_raster.h"
#include "documents/picture.h"
#include "documents/remote_pdf.h"
#include "fax_service/fax_service_client.h"
#include "logging/sidecar_log.h"
#include "methods/method_table.h"
#include "methods/params.h"
#include "send/attachments.h"
#include "server/method_context.h"
#include "settings/sidecar_config.h"
#include "settings/sidecar_paths.h"
#include "system/file_printer.h"
#include "system/print_dialog.h"
#include "util/atomic_file.h"

namespace quorvel::fax_sidecar {

namespace {

namespace fs = std::filesystem;

// Gives a failure the same "ok" and "error" members as a success, so the page reads one shape for
// both.
Json refused(std::string error) {
    return Json{{"ok", false}, {"error", std::move(error)}};
}

MethodResult download_fax(MethodContext& ctx, const Json& p) {
    if (ctx.fax_service == nullptr || ctx.temp == nullptr)
        return refused("downloads are not available");
    auto fax_id = params::required_text(p, "fax_id");
    if (!fax_id) return tl::unexpected(fax_id.error());
    auto url = params::optional_text(p, "pdf_url");
    auto format_text = params::optional_text(p, "format");
    auto save_dir = params::optional_text(p, "save_dir");
    auto filename = params::optional_text(p, "filename");
    if (!url || !format_text || !save_dir || !filename) {
        for (auto* e : {&url, &format_text, &save_dir, &filename}) {
            if (!*e) return tl::unexpected(e->error());
        }
    }
    auto format = parse_fax_format(format_text->value_or("pdf"));
    if (!format)
        return refused(fmt::format("unknown format \"{}\": use PDF, JPG or TIFF", **format_text));

    const CallBudget budget = page_call_budget(kDownloadFax, ctx.call_budget);
    std::string address = url->value_or("");
    if (address.empty()) {
        auto user = ctx.fax_service->fax_user(budget);
        if (!user) return refused(user.error());
        address = skyswitch::fax_pdf_url(ctx.fax_service->base_url(), *user, *fax_id);
    }
    auto pdf = ctx.fax_service->get_pdf(address, budget);
    if (!pdf) return refused(pdf.error());

    // No folder given: the sidecar's own temporary folder (printing from the history uses it).
    fs::path folder = save_dir->value_or("").empty() ? ctx.temp->dir() : fs::path(**save_dir);
    std::string stem = filename->value_or("");
    if (stem.empty()) stem = "fax_" + *fax_id;
    // A name given with its extension ("x.pdf") keeps its stem; the format sets the extension.
    if (auto dot = stem.rfind('.');
        dot != std::string::npos && parse_fax_format(stem.substr(dot + 1))) {
        stem.resize(dot);
    }
    auto saved = save_fax_document(folder, stem, *format, *pdf,
                                   ctx.paths ? ctx.paths->save_journal_dir() : fs::path{});
    if (!saved) return refused(saved.error());
    Json paths = Json::array();
    for (const auto& f : *saved) paths.push_back(f.string());
    return Json{
        {"ok", true}, {"path", saved->front().string()}, {"paths", paths}, {"error", nullptr}};
}

// The whole document, not just its first bytes, is one the printer's filters can open.
tl::expected<void, std::string> check_printable(const PageDocument& document) {
    if (document.kind != DocumentKind::Pdf) return check_picture(document.bytes, document.kind);
    auto pages = pdf_page_count(document.bytes);
    if (!pages) return tl::unexpected(pages.error());
    if (*pages <= 0) return tl::unexpected(std::string("the PDF has no pages"));
    return {};
}

// A copy of exactly the bytes that were judged, in our own folder, for CUPS or GTK to read by
// name: the file the page named may have changed since.
tl::expected<fs::path, std::string> print_copy(TempFiles& temp, const PageDocument& document) {
    auto copy = temp.make(document.real_path.stem().string(),
                          std::string(document_extension(document.kind)));
    if (!copy) return copy;
    if (auto written = write_whole_file(*copy, document.bytes); !written) {
        temp.remove(copy->string());
        return tl::unexpected(written.error());
    }
    return copy;
}

// The print copy, deleted once nothing holds it. The dialog holds it through its callback and
// lets that go when it closes however it closes (printed, cancelled, or closed by the next
// dialog), and GTK's own destinations have opened the file by then.
struct HeldCopy {
    TempFiles* temp;
    fs::path path;
    HeldCopy(TempFiles* t, fs::path p) : temp(t), path(std::move(p)) {}
    HeldCopy(const HeldCopy&) = delete;
    HeldCopy& operator=(const HeldCopy&) = delete;
    ~HeldCopy() { temp->remove(path.string()); }
};

MethodResult print_file(MethodContext& ctx, const Json& p) {
    auto path = params::required_text(p, "path");
    if (!path) return tl::unexpected(path.error());
    if (ctx.printer == nullptr || ctx.temp == nullptr) return refused("printing is not available");
    fs::path local;
    std::string title;
    std::shared_ptr<const HeldCopy> held;  // none for a fetched fax, which stays
    if (is_remote_address(*path)) {
        if (ctx.fax_service == nullptr) return refused("downloads are not available");
        auto fetched = fetch_remote_pdf(*ctx.fax_service, *ctx.temp, *path,
                                        page_call_budget(kPrintFile, ctx.call_budget));
        if (!fetched) return refused(fetched.error());
        local = *fetched;
        title = local.filename().string();
    } else {
        auto document = open_page_document(*path, own_files(ctx), kMaxPageDocumentBytes);
        if (!document) {
            return refused(document.error().missing
                               ? fmt::format("nothing to print at \"{}\"", *path)
                               : document.error().text);
        }
        if (auto printable = check_printable(*document); !printable) {
            return refused(fmt::format("{} cannot be printed: {}", *path, printable.error()));
        }
        auto copy = print_copy(*ctx.temp, *document);
        if (!copy) return refused(copy.error());
        local = std::move(*copy);
        title = document->real_path.filename().string();
        held = std::make_shared<const HeldCopy>(ctx.temp, local);
    }
    if (p.value("show_dialog", false) == true) {
        if (ctx.print_dialog == nullptr) return refused("the print dialog is not available");
        // The answer goes out once the dialog is up; the user may take their time in it.
        FilePrinter* printer = ctx.printer;
        MethodContext* events = &ctx;
        auto shown = ctx.print_dialog->show(
            local, title, ctx.config->settings().printer_name,
            [printer, events, local, title, held](const PrintChoice& choice) {
                auto job = printer->print(local, choice.printer, title, choice.copies);
                if (!job) {
                    slog::warn("fax_sidecar::print", "{}", job.error());
                    events->emit_event(
                        "notification",
                        Json{{"title", "Quorvel"},
                             {"message", fmt::format("Printing failed: {}", job.error())}});
                }
            });
        if (!shown) return refused(shown.error());
        return Json{{"ok", true}, {"error", nullptr}};
    }
    // CUPS has the document once the job is made: the copy goes when `held` does.
    auto job = ctx.printer->print(local, ctx.config->settings().printer_name, title);
    if (!job) return refused(job.error());
    return Json{{"ok", true}, {"error", nullptr}, {"job_id", *job}};
}

MethodResult read_file(MethodContext& ctx, const Json& p) {
    auto path = params::required_text(p, "path");
    if (!path) return tl::unexpected(path.error());
    auto document = open_page_document(*path, own_files(ctx), kMaxPageDocumentBytes);
    if (!document) return Json{{"data", ""}, {"error", std::move(document.error().text)}};
    const std::string name = document->real_path.filename().string();
    if (document->kind == DocumentKind::Tiff) {
        // The page cannot draw TIFF: it gets the first page as PNG.
        auto png = picture_first_page_png(document->bytes, document->kind);
        if (!png) return Json{{"data", ""}, {"error", fmt::format("{}: {}", name, png.error())}};
        return Json{{"data", base64_encode(*png)}, {"mime", "image/png"}};
    }
    // The page decodes the picture itself: one too large for a fax would only fill its memory.
    if (document->kind != DocumentKind::Pdf) {
        if (auto fits = check_picture(document->bytes, document->kind); !fits) {
            return Json{{"data", ""}, {"error", fmt::format("{}: {}", name, fits.error())}};
        }
    }
    return Json{{"data", base64_encode(document->bytes)},
                {"mime", std::string(document_mime(document->kind))}};
}

}  // namespace

void add_document_methods(MethodRegistry& table) {
    table.add("download_fax", download_fax);
    table.add("print_file", print_file);
    table.add("read_file", read_file);
}

}  // namespace quorvel::fax_sidecar
