#pragma once
// How much of a document the sidecar takes in: what a fax can carry, with room to spare. A fax
// page is 1728 dots wide and at most about 4400 lines long; a Letter or A4 page scanned at 600 dpi
// is under 35 million pixels.
#include <cstdint>

namespace quorvel::fax_sidecar {

inline constexpr std::uintmax_t kMiB = 1024 * 1024;

// One attached file, as the fax service is handed it (the LibertyRx listener's bodies and the
// Computer-Rx documents have the same bound).
inline constexpr std::uintmax_t kMaxAttachmentBytes = 32 * kMiB;
// A document the page previews or prints.
inline constexpr std::uintmax_t kMaxPageDocumentBytes = 64 * kMiB;
// One page of a picture (JPEG, PNG, each page of a TIFF), checked before it is decoded.
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;
inline constexpr std::uint64_t kMaxPictureSide = 32'767;

}  // namespace quorvel::fax_sidecar
