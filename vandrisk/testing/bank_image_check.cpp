/*
 * Recomputes the bank layout of an image on its own and compares the bank functions with it,
 * returning the first disagreement as text. Sizes come first, then the bytes held per bank, then
 * the split among one to eight readers. For a small enough image, a patterned one is then gathered
 * through a callback and compared with what rom_by_rule builds. The order matters: later steps
 * size buffers and divide by values that earlier ones have checked.
 */
#include "bank_image_check.h"

#include <algorithm>
#include <cstring>

#include "bank_image.h"

namespace vandrisk {

std::vector<std::byte> rom_by_rule(std::span<const std::byte> image) {
  // In 64 bits, so that the offsets of the largest image cannot wrap on a 32-bit build.
  const std::uint64_t banks = (std::uint64_t{image.size()} + 65535) / 65536;
  std::vector<std::byte> rom(static_cast<std::size_t>(banks * 32768));
  for (std::size_t j = 0; j < rom.size(); ++j) {
    // For 100,000 image bytes, j = 32768 reads byte 98304, and j = 34464 would read byte 100000,
    // just past the end, so it becomes 0.
    const std::uint64_t from = std::uint64_t{j / 32768} * 65536 + 32768 + j % 32768;
    rom[j] = from < image.size() ? image[static_cast<std::size_t>(from)] : std::byte{0};
  }
  return rom;
}

std::string check_bank_arithmetic(std::uint32_t image_bytes, std::uint32_t max_sliced_banks) {
  const std::uint64_t length = image_bytes;
  const std::uint64_t banks = (length + 65535) / 65536;
  const std::uint32_t padded = padded_size(image_bytes);
  if (padded != banks * 65536) return "padded size " + std::to_string(padded);
  if (bank_count(padded) != banks) return "bank count " + std::to_string(bank_count(padded));
  if (rom_size(padded) != banks * 32768) return "ROM size " + std::to_string(rom_size(padded));
  for (std::uint64_t bank = 0; bank < banks; ++bank) {
    const std::uint64_t start = bank * 65536 + 32768;
    // The comparison comes first because the unsigned subtraction would wrap. With 100,000 bytes,
    // bank 1 starts its upper half at 98304 and holds 1,696.
    const std::uint64_t held = length <= start ? 0 : length - start < 32768 ? length - start : 32768;
    if (upper_half_bytes_held(image_bytes, static_cast<std::uint32_t>(bank)) != held) {
      return "bytes held of bank " + std::to_string(bank);
    }
  }
  // Readers start at multiples of 64 banks, follow each other, share the banks fairly and
  // together read every bank whose upper half holds image bytes.
  const std::uint64_t to_read = length <= 32768 ? 0 : (length - 32768 + 65535) / 65536;
  for (std::uint32_t most = 1; most <= 8; ++most) {
    const std::uint32_t readers = reader_count(image_bytes, most);
    if (readers < 1 || readers > most) return "reader count " + std::to_string(readers);
    // A single reader is exempt, since a small image may have fewer banks than the minimum, or
    // none.
    if (readers > 1 && readers * std::uint64_t{kLeastBanksPerReader} > to_read)
      return "readers with too little to read";
    std::uint64_t next = 0;
    for (std::uint32_t reader = 0; reader < readers; ++reader) {
      const BankRange range = reader_banks(image_bytes, readers, reader);
      const std::string which = "reader " + std::to_string(reader) + " of " + std::to_string(readers);
      if (range.first != next || range.end < range.first) return which + " does not follow the one before";
      // An empty range at the end may start off a multiple of 64.
      if (range.first % 64 != 0 && range.first != to_read) return which + " starts inside a step";
      // The slack of 64 allows for starts rounded to whole steps: 200 banks among 3 readers permit
      // 67 + 64 = 131.
      if (range.end - range.first > (to_read + readers - 1) / readers + 64) return which + " has more than its share";
      next = range.end;
    }
    // This can be below the bank count: 98,304 bytes make two banks, but the second has no
    // upper-half bytes to read.
    if (next != to_read) return "readers read up to bank " + std::to_string(next);
  }
  if (banks > max_sliced_banks) return {};

  std::vector<std::byte> image(image_bytes);
  // Values run from 1 to 251, so image bytes never look like zero padding, and a shift by a whole
  // bank changes the value.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::byte>(i % 251 + 1);
  std::vector<std::byte> rom(rom_size(padded));
  std::string failure;
  const bool complete = gather_upper_halves(image_bytes, all_banks(image_bytes), rom,
                                            [&](std::uint64_t offset, std::byte* into, std::uint32_t size) {
                                              if (offset + size > image.size())
                                                failure = "read past the image at " + std::to_string(offset);
                                              else
                                                std::memcpy(into, image.data() + offset, size);
                                              return failure.empty();
                                            });
  // Tested before `complete`, so that the callback's precise message is the one returned.
  if (!failure.empty()) return failure;
  if (!complete) return "gathering did not complete";
  const std::vector<std::byte> wanted = rom_by_rule(image);
  if (rom.size() != wanted.size()) return "ROM of " + std::to_string(rom.size()) + " bytes";
  const auto differ = std::mismatch(rom.begin(), rom.end(), wanted.begin());
  if (differ.first != rom.end()) return "output byte " + std::to_string(differ.first - rom.begin());
  return {};
}

}  // namespace vandrisk
