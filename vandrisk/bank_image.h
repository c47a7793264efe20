#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vandrisk {

// A bank image is whole banks of 64 KiB; the ROM contents are the upper half of each bank.
inline constexpr std::uint32_t kBankBytes = 0x10000;
inline constexpr std::uint32_t kHalfBankBytes = 0x8000;

// The longest image taken: its length must fit a signed 32-bit file position.
inline constexpr std::uint64_t kMaxImageBytes = 0x7FFFFFFF;

// The image length rounded up to whole banks; `image_bytes` is at most kMaxImageBytes, so the
// result fits 32 bits (at most 2^31).
std::uint32_t padded_size(std::uint32_t image_bytes);

// Banks in an image of the given padded size.
std::uint32_t bank_count(std::uint32_t padded_bytes);

// Bytes of the ROM binary made from an image of the given padded size: one upper half per bank.
std::uint32_t rom_size(std::uint32_t padded_bytes);

// Where the upper half of bank `bank` starts in the image.
std::uint64_t upper_half_offset(std::uint32_t bank);

// How many bytes of the upper half of bank `bank` an image of `image_bytes` bytes holds: 32,768
// for a full bank, fewer for a last partial one, 0 where the upper half lies past the end. The
// rest of that half is zero fill.
std::uint32_t upper_half_bytes_held(std::uint32_t image_bytes, std::uint32_t bank);

// Reads `size` bytes of the image, starting at `offset`, into `into`; false when fewer arrived.
using ImageReader = std::function<bool(std::uint64_t offset, std::byte* into, std::uint32_t size)>;

// Fills `rom` (rom_size(padded_size(image_bytes)) bytes, all zero beforehand) with the upper half
// of every bank of an image of `image_bytes` bytes, in bank order, reading each upper half that
// the image holds through `read`. Returns false when a read came up short.
bool gather_upper_halves(std::uint32_t image_bytes, std::span<std::byte> rom, const ImageReader& read);

}  // namespace vandrisk
