#include "documents/document_kind.h"

namespace quorvel::fax_sidecar {

std::optional<DocumentKind> sniff_document_kind(std::string_view head) {
    // substr clamps to the length of `head`, so a short or empty one just fails to match.
    auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
    if (starts("%PDF-")) return DocumentKind::Pdf;
    if (starts("\x89PNG\r\n\x1A\n")) return DocumentKind::Png;
    // The explicit length is needed because of the zero byte, at which a plain literal would end.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
        return DocumentKind::Tiff;
    }
    // Start of image, then the first segment's marker (APPn, a table or a frame).
    if (head.size() >= 4 && starts("\xFF\xD8\xFF")) {
        // The cast matters where char is signed: 0xE0 would otherwise be negative and miss the
        // range.
        const auto marker = static_cast<unsigned char>(head[3]);
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xDB || marker == 0xC0 ||
            marker == 0xC2 || marker == 0xC4 || marker == 0xDD || marker == 0xFE) {
            return DocumentKind::Jpeg;
        }
    }
    return std::nullopt;
}

std::string_view document_mime(DocumentKind kind) {
    switch (kind) {
        case DocumentKind::Pdf:
            return "application/pdf";
        case DocumentKind::Jpeg:
            return "image/jpeg";
        case DocumentKind::Png:
            return "image/png";
        case DocumentKind::Tiff:
            return "image/tiff";
    }
    return "application/octet-stream";
}

std::string_view document_extension(DocumentKind kind) {
    switch (kind) {
        case DocumentKind::Pdf:
            return ".pdf";
        case DocumentKind::Jpeg:
            return ".jpg";
        case DocumentKind::Png:
            return ".png";
        case DocumentKind::Tiff:
            return ".tif";
    }
    return "";
}

}  // namespace quorvel::fax_sidecar
