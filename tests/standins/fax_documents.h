#pragma once
// Small but valid fax documents for the fax-service stand-in: a PDF with real pages (pdfinfo
// and poppler read it) and a PNG thumbnail.
#include <string>

namespace quorvel::standins {

// A PDF of `pages` letter-size pages, each showing `label` and its page number.
std::string make_fax_pdf(int pages, const std::string& label);
// A grey-scale PNG of a page with a few "text" lines; `seed` varies the lines.
std::string make_thumbnail_png(unsigned seed, int width = 85, int height = 110);
// The number of page objects in a PDF (0 when it is no PDF).
int count_pdf_pages(const std::string& pdf);

}  // namespace quorvel::standins
