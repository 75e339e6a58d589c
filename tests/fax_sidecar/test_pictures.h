#pragma once
// Pictures for the document tests, made small however many pixels they claim.
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel::testing {

// A white bilevel TIFF (CCITT G4, as faxes are stored) of `pages` pages of `width` x `height`:
// 20,000 x 20,000 pixels take well under a megabyte.
std::string white_tiff(std::uint32_t width, std::uint32_t height, int pages = 1);
// A PNG's signature and header claiming `width` x `height`, and a few bytes of its data: enough
// for a decoder to learn the size and start allocating.
std::string png_claiming(std::uint32_t width, std::uint32_t height);
// A file that says "%PDF-" and is `size` bytes long, holding no more than that on disk (sparse).
void write_sparse_pdf(const std::filesystem::path& path, std::uintmax_t size);

}  // namespace quorvel::testing
