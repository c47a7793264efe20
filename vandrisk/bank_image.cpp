#include "bank_image.h"

namespace vandrisk {

std::uint32_t padded_size(std::uint32_t image_bytes) {
  const std::uint32_t partial = image_bytes % kBankBytes;
  return partial == 0 ? image_bytes : image_bytes - partial + kBankBytes;
}

std::uint32_t bank_count(std::uint32_t padded_bytes) { return padded_bytes / kBankBytes; }

std::uint32_t rom_size(std::uint32_t padded_bytes) { return bank_count(padded_bytes) * kHalfBankBytes; }

std::uint64_t upper_half_offset(std::uint32_t bank) {
  return std::uint64_t{bank} * kBankBytes + kHalfBankBytes;
}

std::uint32_t upper_half_bytes_held(std::uint32_t image_bytes, std::uint32_t bank) {
  const std::uint64_t start = upper_half_offset(bank);
  if (image_bytes <= start) return 0;
  const std::uint64_t held = image_bytes - start;
  return held < kHalfBankBytes ? static_cast<std::uint32_t>(held) : kHalfBankBytes;
}

bool gather_upper_halves(std::uint32_t image_bytes, std::span<std::byte> rom, const ImageReader& read) {
  const std::uint32_t banks = bank_count(padded_size(image_bytes));
  for (std::uint32_t bank = 0; bank < banks; ++bank) {
    const std::uint32_t held = upper_half_bytes_held(image_bytes, bank);
    if (held == 0) break;  // every later upper half lies past the end too
    std::byte* const into = rom.data() + std::size_t{bank} * kHalfBankBytes;
    if (!read(upper_half_offset(bank), into, held)) return false;
  }
  return true;
}

}  // namespace vandrisk
