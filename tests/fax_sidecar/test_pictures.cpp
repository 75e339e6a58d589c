#include "test_pictures.h"

#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvel::testing {

namespace fs = std::filesystem;

std::string white_tiff(std::uint32_t width, std::uint32_t height, int pages) {
    char name[] = "/tmp/quorvel-test-tiff-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    std::vector<unsigned char> row((width + 7) / 8, 0);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    std::ifstream in(name, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(name);
    return bytes;
}

namespace {

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string big_endian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<std::uint32_t>(data.size())) + type + data +
           big_endian(crc32(type + data));
}

}  // namespace

std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // 8-bit RGBA, so the decoder would want 4 bytes a pixel.
    const std::string header =
        big_endian(width) + big_endian(height) + std::string("\x08\x06\0\0\0", 5);
    // A zlib stream that has only begun.
    const std::string data("\x78\x9c\x62\x60\x00\x00", 6);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", data);
}

void write_sparse_pdf(const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "%PDF-1.4\n";
    fs::resize_file(path, size);
}

}  // namespace quorvel::testing
