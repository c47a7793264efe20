#include "bank_image.h"

#include <algorithm>

namespace vandrisk {

std::uint32_t padded_size(std::uint32_t image_bytes) {
  const std::uint32_t partial = image_bytes % kBankBytes;
  return partial == 0 ? image_bytes : image_bytes - partial + kBankBytes;
}

std::uint32_t bank_count(std::uint32_t padded_bytes) { return padded_bytes / kBankBytes; }

std::uint32_t rom_size(std::uint32_t padded_bytes) { return bank_count(padded_bytes) * kHalfBankBytes; }

std::uint64_t upper_half_offset(std::uint32_t bank) { return std::uint64_t{bank} * kBankBytes + kHalfBankBytes; }

std::uint32_t upper_half_bytes_held(std::uint32_t image_bytes, std::uint32_t bank) {
  const std::uint64_t start = upper_half_offset(bank);
  if (image_bytes <= start) return 0;
  const std::uint64_t held = image_bytes - start;
  return held < kHalfBankBytes ? static_cast<std::uint32_t>(held) : kHalfBankBytes;
}

namespace {

// Banks whose upper half holds at least one byte of the image: the banks past them are zero fill.
std::uint32_t banks_to_read(std::uint32_t image_bytes) {
  if (image_bytes <= kHalfBankBytes) return 0;
  return (image_bytes - kHalfBankBytes - 1) / kBankBytes + 1;
}

}  // namespace

std::uint32_t reader_count(std::uint32_t image_bytes, std::uint32_t most_readers) {
  const std::uint32_t useful = banks_to_read(image_bytes) / kLeastBanksPerReader;
  return std::clamp(useful, std::uint32_t{1}, std::max(most_readers, std::uint32_t{1}));
}

BankRange reader_banks(std::uint32_t image_bytes, std::uint32_t readers, std::uint32_t reader) {
  // Whole steps of banks are shared out as evenly as they go; the last step may be partial.
  const std::uint32_t banks = banks_to_read(image_bytes);
  const std::uint64_t steps = (banks + kBanksPerReaderStep - 1) / kBanksPerReaderStep;
  const auto step_start = [&](std::uint32_t index) {
    const std::uint64_t bank = steps * index / readers * kBanksPerReaderStep;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bank, banks));
  };
  return {step_start(reader), step_start(reader + 1)};
}

bool gather_upper_halves(std::uint32_t image_bytes, BankRange banks, std::span<std::byte> rom, ImageReader read) {
  for (std::uint32_t bank = banks.first; bank < banks.end; ++bank) {
    const std::uint32_t held = upper_half_bytes_held(image_bytes, bank);
    if (held == 0) break;  // every later upper half lies past the end too
    std::byte* const into = rom.data() + std::size_t{bank} * kHalfBankBytes;
    if (!read(upper_half_offset(bank), into, held)) return false;
  }
  return true;
}

}  // namespace vandrisk
