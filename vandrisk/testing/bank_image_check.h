#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bank_image.h"

namespace vandrisk {

// Every bank of an image of `image_bytes` bytes, for the tests that slice a whole image in one
// range.
inline BankRange all_banks(std::uint32_t image_bytes) { return {0, bank_count(padded_size(image_bytes))}; }

// The ROM of `image` by the closed-form rule alone, sharing nothing with the code it checks:
// ceil(L / 65536) x 32768 bytes, byte j being image byte (j div 32768) x 65536 + 32768 +
// (j mod 32768), or 0 past the image.
std::vector<std::byte> rom_by_rule(std::span<const std::byte> image);

// Checks the bank arithmetic and slicing for an image of `image_bytes` bytes (at most
// 2,147,483,647) against the closed-form rule of rom_by_rule. The byte-by-byte part runs for
// images of up to `max_sliced_banks` banks. Returns an empty string when all holds, else what
// failed.
std::string check_bank_arithmetic(std::uint32_t image_bytes, std::uint32_t max_sliced_banks);

}  // namespace vandrisk
