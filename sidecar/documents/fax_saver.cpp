#include "documents/fax_saver.h"

#include <fmt/format.h>

#include "documents/pdf_raster.h"
#include "util/safe_save.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

// Spaces around the word are ignored, so " JPEG " gives Jpg; an unknown or empty text gives no
// value.
std::optional<FaxFormat> parse_fax_format(std::string_view text) {
    std::string t = ascii_lower(trim_view(text));
    if (t == "pdf") return FaxFormat::Pdf;
    if (t == "jpg" || t == "jpeg") return FaxFormat::Jpg;
    if (t == "tiff" || t == "tif") return FaxFormat::Tiff;
    return std::nullopt;
}

tl::expected<std::vector<FaxFile>, std::string> render_fax_files(std::string_view stem_text,
                                                                 FaxFormat format,
                                                                 std::string_view pdf) {
    const std::string stem = safe_file_stem(stem_text);
    std::vector<FaxFile> files;
    switch (format) {
        case FaxFormat::Pdf: {
            // The count itself is not used; the call makes a PDF whose pages cannot be counted
            // fail here instead of being passed on.
            if (auto pages = pdf_page_count(pdf); !pages) return tl::unexpected(pages.error());
            files.push_back({stem, ".pdf", std::string(pdf)});
            break;
        }
        case FaxFormat::Tiff: {
            auto tiff = pdf_to_tiff(pdf);
            if (!tiff) return tl::unexpected(tiff.error());
            files.push_back({stem, ".tif", std::move(*tiff)});
            break;
        }
        case FaxFormat::Jpg: {
            auto pages = pdf_to_jpeg_pages(pdf);
            if (!pages) return tl::unexpected(pages.error());
            for (size_t i = 0; i < pages->size(); ++i) {
                std::string name =
                    pages->size() == 1 ? stem : fmt::format("{}_page{}", stem, i + 1);
                files.push_back({std::move(name), ".jpg", std::move((*pages)[i])});
            }
            break;
        }
    }
    return files;
}

tl::expected<std::vector<std::filesystem::path>, std::string> save_fax_document(
    const std::filesystem::path& folder, std::string_view stem, FaxFormat format,
    std::string_view pdf, const std::filesystem::path& journal_dir) {
    auto files = render_fax_files(stem, format, pdf);
    if (!files) return tl::unexpected(files.error());
    std::vector<std::filesystem::path> written;
    for (const FaxFile& f : *files) {
        auto saved = save_new_file(folder, f.stem, f.ext, f.content, journal_dir);
        if (!saved) return tl::unexpected(saved.error());
        written.push_back(*saved);
    }
    return written;
}

}  // namespace quorvel::fax_sidecar
