#include "documents/fax_saver.h"

#include <fmt/format.h>

#include "documents/pdf_raster.h"
#include "util/safe_save.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

std::optional<FaxFormat> parse_fax_format(std::string_view text) {
    std::string t = ascii_lower(trim_view(text));
    if (t == "pdf") return FaxFormat::Pdf;
    if (t == "jpg" || t == "jpeg") return FaxFormat::Jpg;
    if (t == "tiff" || t == "tif") return FaxFormat::Tiff;
    return std::nullopt;
}

tl::expected<std::vector<std::filesystem::path>, std::string> save_fax_document(
    const std::filesystem::path& folder, std::string_view stem_text, FaxFormat format,
    std::string_view pdf) {
    const std::string stem = safe_file_stem(stem_text);
    std::vector<std::filesystem::path> written;
    switch (format) {
        case FaxFormat::Pdf: {
            if (auto pages = pdf_page_count(pdf); !pages) return tl::unexpected(pages.error());
            auto saved = save_new_file(folder, stem, ".pdf", pdf);
            if (!saved) return tl::unexpected(saved.error());
            written.push_back(*saved);
            break;
        }
        case FaxFormat::Tiff: {
            auto tiff = pdf_to_tiff(pdf);
            if (!tiff) return tl::unexpected(tiff.error());
            auto saved = save_new_file(folder, stem, ".tif", *tiff);
            if (!saved) return tl::unexpected(saved.error());
            written.push_back(*saved);
            break;
        }
        case FaxFormat::Jpg: {
            auto pages = pdf_to_jpeg_pages(pdf);
            if (!pages) return tl::unexpected(pages.error());
            for (size_t i = 0; i < pages->size(); ++i) {
                std::string name =
                    pages->size() == 1 ? stem : fmt::format("{}_page{}", stem, i + 1);
                auto saved = save_new_file(folder, name, ".jpg", (*pages)[i]);
                if (!saved) return tl::unexpected(saved.error());
                written.push_back(*saved);
            }
            break;
        }
    }
    return written;
}

}  // namespace quorvel::fax_sidecar
