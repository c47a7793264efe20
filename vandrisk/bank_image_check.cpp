/*
 * Checks the bank arithmetic for one image length against the same figures worked out anew in 64
 * bits, then, when the image has at most max_sliced_banks banks, each output byte against a
 * patterned image. The result is empty when all holds, else it names the first mismatch.
 */
#include "bank_image_check.h"

#include <cstring>
#include <vector>

#include "bank_image.h"

namespace vandrisk {

std::string check_bank_arithmetic(std::uint32_t image_bytes, std::uint32_t max_sliced_banks) {
  const std::uint64_t length = image_bytes;
  const std::uint64_t banks = (length + 65535) / 65536;
  const std::uint32_t padded = padded_size(image_bytes);
  if (padded != banks * 65536) return "padded size " + std::to_string(padded);
  if (bank_count(padded) != banks) return "bank count " + std::to_string(bank_count(padded));
  if (rom_size(padded) != banks * 32768) return "ROM size " + std::to_string(rom_size(padded));
  for (std::uint64_t bank = 0; bank < banks; ++bank) {
    const std::uint64_t start = bank * 65536 + 32768;
    const std::uint64_t held = length <= start ? 0 : length - start < 32768 ? length - start : 32768;
    if (upper_half_bytes_held(image_bytes, static_cast<std::uint32_t>(bank)) != held) {
      return "bytes held of bank " + std::to_string(bank);
    }
  }
  if (banks > max_sliced_banks) return {};

  std::vector<std::byte> image(image_bytes);
  // Pattern values run from 1 to 251, never 0, so an image byte cannot pass for zero fill; 251
  // does not divide 32768, so bytes half a bank apart differ too.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::byte>(i % 251 + 1);
  std::vector<std::byte> rom(rom_size(padded));
  std::string failure;
  const bool complete = gather_upper_halves(image_bytes, rom, [&](std::uint64_t offset, std::byte* into, std::uint32_t size) {
    if (offset + size > image.size()) failure = "read past the image at " + std::to_string(offset);
    else std::memcpy(into, image.data() + offset, size);
    return failure.empty();
  });
  if (!failure.empty()) return failure;
  if (!complete) return "gathering did not complete";
  for (std::uint64_t j = 0; j < rom.size(); ++j) {
    // Output byte 32768 is the first one of bank 1 and comes from image byte 98304.
    const std::uint64_t from = (j / 32768) * 65536 + 32768 + j % 32768;
    const std::byte want = from < length ? image[from] : std::byte{0};
    if (rom[j] != want) return "output byte " + std::to_string(j);
  }
  return {};
}

}  // namespace vandrisk
