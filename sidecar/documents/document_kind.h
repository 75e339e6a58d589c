#pragma once
// The document kinds the program recognises by their first bytes, whatever a file is named.
#include <optional>
#include <string_view>

namespace quorvel::fax_sidecar {

enum class DocumentKind { Pdf, Jpeg, Png, Tiff };

// The kind the first bytes of a file show, if it is one of these.
std::optional<DocumentKind> sniff_document_kind(std::string_view head);
std::string_view document_mime(DocumentKind kind);
// The usual file extension, with its dot.
std::string_view document_extension(DocumentKind kind);

}  // namespace quorvel::fax_sidecar
