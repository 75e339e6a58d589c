/*
 * Builds fax documents as byte strings in memory: a PDF written object by object with its
 * cross-reference table, and a grey PNG whose pixel rows zlib packs. The integer and chunk helpers
 * give the PNG its framing, and the literal helper fits label text into a PDF string. Page
 * counting goes the other way: it searches the text for the page marker in the spelling the PDF
 * builder writes. No state is shared between calls.
 */
#include "standins/fax_documents.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace quorvel::standins {

namespace {

// Parentheses and backslashes would end or escape a PDF literal string.
std::string pdf_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        // Works on bytes, not characters: a letter that takes two bytes in UTF-8 comes out as two
        // question marks.
        out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    }
    return out;
}

// PNG integers are big-endian, so the highest byte goes first: 85 becomes 00 00 00 55 in hex.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The length counts the data alone, while the CRC covers type and data together. The type must
// have at least four characters.
void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

// Objects 1 to 3 are catalog, page tree and font; page p then takes number 4 + 2p and its content
// 5 + 2p. Two pages give pages 4 and 6 with contents 5 and 7, so the push order below must match
// these numbers.
std::string make_fax_pdf(int pages, const std::string& label) {
    if (pages < 1) pages = 1;
    std::vector<std::string> objects;  // objects[i] is object number i + 1
    std::string kids;
    for (int p = 0; p < pages; ++p) kids += std::to_string(4 + 2 * p) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        const std::string stream = "BT /F1 24 Tf 72 700 Td (" + pdf_literal(label) + ") Tj ET\n" +
                                   "BT /F1 12 Tf 72 670 Td (Page " + std::to_string(p + 1) +
                                   " of " + std::to_string(pages) + ") Tj ET\n";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(5 + 2 * p) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                          "endstream");
    }
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the table must point at the first byte of
        // "N 0 obj".
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[24];
        // A cross-reference entry must be exactly 20 bytes, hence the padded offset and the space
        // before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string make_thumbnail_png(unsigned seed, int width, int height) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>((width + 1) * height));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        // At height 110, rows 9 to 11 are inked, 12 to 17 blank, 18 to 20 inked, and so on.
        const bool text_row = y > 8 && y < height - 8 && (y / 3) % 3 == 0;
        // With width 85, seed 0 and row 9 this is 85 - 8 - 9 = 68, so ink covers columns 7 to 67.
        const int line_end =
            width - 8 - static_cast<int>((seed * 7 + static_cast<unsigned>(y)) % 23);
        for (int x = 0; x < width; ++x) {
            const bool ink = text_row && x > 6 && x < line_end;
            raw.push_back(static_cast<char>(ink ? 0x40 : 0xFF));
        }
    }
    // Starts as the worst-case size; compress overwrites it with the real one, to which the buffer
    // is then cut.
    uLongf packed_len = compressBound(raw.size());
    std::string packed(packed_len, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len,
                 reinterpret_cast<const Bytef*>(raw.data()), raw.size()) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    packed.resize(packed_len);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    png_chunk(png, "IHDR", header);
    png_chunk(png, "IDAT", packed);
    png_chunk(png, "IEND", "");
    return png;
}

int count_pdf_pages(const std::string& pdf) {
    if (pdf.rfind("%PDF-", 0) != 0) return 0;
    int pages = 0;
    for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos;
         at = pdf.find("/Type /Page", at + 1)) {
        // The page tree's "/Type /Pages" also contains the search text, so it is left out here.
        if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
    }
    return pages;
}

}  // namespace quorvel::standins
