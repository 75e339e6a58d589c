#pragma once
// Saving a fax's PDF in the format the workstation asked for: the PDF itself, one JPEG per page,
// or one multi-page TIFF. Names are made safe and never replace an existing file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

enum class FaxFormat { Pdf, Jpg, Tiff };

// "PDF", "JPG"/"JPEG", "TIFF"/"TIF" in any letter case.
std::optional<FaxFormat> parse_fax_format(std::string_view text);

// One file a fax becomes: its safe name (stem and extension) and its bytes.
struct FaxFile {
    std::string stem;
    std::string ext;
    std::string content;
};

// The files of a fax in `format`, in page order (one unless JPG of several pages); nothing is
// written. `stem` is made safe here.
tl::expected<std::vector<FaxFile>, std::string> render_fax_files(std::string_view stem,
                                                                 FaxFormat format,
                                                                 std::string_view pdf);

// Renders and saves them in `folder`, each temporary file recorded in `journal_dir` while it
// exists (see util/save_journal.h). The files written, in page order.
tl::expected<std::vector<std::filesystem::path>, std::string> save_fax_document(
    const std::filesystem::path& folder, std::string_view stem, FaxFormat format,
    std::string_view pdf, const std::filesystem::path& journal_dir);

}  // namespace quorvel::fax_sidecar
