#pragma once
// The PDF a scan becomes: one page per scanned sheet at its physical size (pixels over dots per
// inch), written page by page so a long feeder run never holds every page in memory.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "scan/scanner.h"

typedef struct _cairo_surface cairo_surface_t;

namespace quorvel::fax_sidecar {

class ScanPdfWriter {
  public:
    explicit ScanPdfWriter(std::filesystem::path file);
    ~ScanPdfWriter();
    ScanPdfWriter(const ScanPdfWriter&) = delete;
    ScanPdfWriter& operator=(const ScanPdfWriter&) = delete;

    tl::expected<void, std::string> add_page(const ScannedPage& page);
    // Completes the file; nothing may be added afterwards.
    tl::expected<void, std::string> finish();
    int pages() const { return pages_; }

  private:
    std::filesystem::path file_;
    cairo_surface_t* pdf_ = nullptr;
    int pages_ = 0;
};

}  // namespace quorvel::fax_sidecar
