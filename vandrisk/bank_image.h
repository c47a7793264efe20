#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include "function_ref.h"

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

// Banks `first` to `end` (excluded).
struct BankRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// An image may be read by several readers at once, each taking one range of its banks.
// Readers start at multiples of 64 banks, that is at 2 MiB of ROM, so that no two of them fill
// the same page of a buffer of huge pages; and each has at least 128 banks (4 MiB of ROM) to read,
// since below that starting one costs more than it saves.
inline constexpr std::uint32_t kBanksPerReaderStep = 64;
inline constexpr std::uint32_t kLeastBanksPerReader = 128;

// How many readers an image of `image_bytes` bytes is best read by: at least 1, and at most
// `most_readers` (taken as 1 when it is 0).
std::uint32_t reader_count(std::uint32_t image_bytes, std::uint32_t most_readers);

// The banks that reader `reader` of `readers` reads: the ranges of readers 0, 1, ... follow each
// other and together cover every bank whose upper half the image holds bytes of.
BankRange reader_banks(std::uint32_t image_bytes, std::uint32_t readers, std::uint32_t reader);

// Reads `size` bytes of the image, starting at `offset`, into `into`; false when fewer arrived.
using ImageReader = FunctionRef<bool(std::uint64_t offset, std::byte* into, std::uint32_t size)>;

// Fills `rom` (rom_size(padded_size(image_bytes)) bytes, all zero beforehand) with the upper half
// of each bank of `banks` of an image of `image_bytes` bytes, in bank order, reading each upper
// half that the image holds through `read`; the rest of `rom` is left as it is. Returns false
// when a read came up short.
bool gather_upper_halves(std::uint32_t image_bytes, BankRange banks, std::span<std::byte> rom, ImageReader read);

}  // namespace vandrisk
