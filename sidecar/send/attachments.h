#pragma once
// Turning what the user attached into fax-ready PDFs: PDFs pass through; TIFF (every page), JPEG
// and PNG are placed on Letter pages; plain text and HTML (as its text) are typeset; Word
// documents go through LibreOffice when it is installed. Files made here live in the sidecar's
// temporary folder and are registered, so cleanup deletes only what the sidecar itself made.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

struct ReadyFile {
    std::string path;
    std::string name;  // shown by the fax service
    std::string mime = "application/pdf";
    bool temporary = false;  // made for this send
    // The user's own file that `path` is a copy of, which the outbox shows for the job.
    std::string original;
};

class TempFiles {
  public:
    explicit TempFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // A fresh empty file "<stem>-XXXXXX<ext>" in the folder, registered.
    tl::expected<std::filesystem::path, std::string> make(const std::string& stem,
                                                          const std::string& ext);
    // Deletes `path` only when this sidecar made it (registered, or lying in its folder after a
    // restart); true when it was deleted.
    bool remove(const std::string& path);
    bool owns(const std::string& path) const;
    // The name a file made by make() was made from ("page-8cOdpV.pdf" gives "page.pdf"), so the
    // recipient sees the user's name for it; other files keep their own name.
    std::string shown_name(const std::filesystem::path& path) const;
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    mutable std::mutex lock_;
    std::set<std::string> made_;
};

// The file is opened once and read through that descriptor (outside_file.h), at most
// kMaxAttachmentBytes, and pictures are bounded in pixels; what is sent is made from those bytes
// (a PDF as a copy of them), so the upload never reads the user's file by name again.
// `shown` names the file in messages (its own name when empty).
tl::expected<ReadyFile, std::string> prepare_attachment(const std::filesystem::path& source,
                                                        TempFiles& temp,
                                                        std::string_view shown = {});

// Plain text set on Letter pages (used for text files and HTML).
tl::expected<void, std::string> typeset_text_pdf(const std::string& text,
                                                 const std::filesystem::path& out);

}  // namespace quorvel::fax_sidecar
