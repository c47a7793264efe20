// Reading the bank image into the ROM, the same on every platform through the calls of
// system.h.
#include "image_file.h"

#include <algorithm>
#include <array>
#include <span>

#include "bank_image.h"
#include "jobs.h"

namespace vandrisk {

namespace {

// The most readers an image is read by at once: beyond four, the memory's speed sets the pace
// (eight readers were measured no faster).
constexpr std::uint32_t kMostReaders = 4;

// Reads `bytes` bytes at `offset` of the image, tried again after a short read; false when a read
// fails or the image ends before them.
bool read_image_at(InputFile& image, std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
  std::uint32_t done = 0;
  while (done < bytes) {
    const std::ptrdiff_t got = read_input(image, offset + done, into + done, bytes - done);
    if (got <= 0) return false;
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

// Reads the upper halves that an image of `image_bytes` bytes holds into `rom`, which is
// rom_size(padded_size(image_bytes)) bytes, all zero beforehand; false when a read failed or came
// up short.
bool read_upper_halves(InputFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  // Each positioned read names its own offset, so readers share the one open image. Much of a
  // read's time is the system filling fresh pages of the buffer, and readers do that side by
  // side. Each reader's range is a job of its own: a reader that cannot be started leaves its
  // range to the others.
  const auto most = static_cast<std::uint32_t>(std::min<std::size_t>(usable_processors(), kMostReaders));
  const std::uint32_t readers = reader_count(image_bytes, most);
  std::array<bool, kMostReaders> complete{};
  run_jobs(readers, readers, [&](std::size_t reader) {
    complete[reader] =
        gather_upper_halves(image_bytes, reader_banks(image_bytes, readers, static_cast<std::uint32_t>(reader)), rom,
                            [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                              return read_image_at(image, offset, into, bytes);
                            });
  });
  return std::all_of(complete.begin(), complete.begin() + readers, [](bool done) { return done; });
}

}  // namespace

ImageReadStatus read_image_file(const char* path, Rom& rom) {
  InputHandle image;
  InputFacts facts;
  // An image needs a length, which a named pipe has not.
  switch (open_input(path, PipeOpening::DoesNotWait, image, facts)) {
    case InputOpening::Opened: break;
    case InputOpening::CannotOpen: return ImageReadStatus::CannotOpen;
    case InputOpening::OutOfMemory: return ImageReadStatus::OutOfMemory;
  }
  // Only a regular file has a length to take: a pipe or a device has none.
  if (!facts.regular || facts.end < 0) return ImageReadStatus::CannotRead;
  if (static_cast<std::uint64_t>(facts.end) > kMaxImageBytes) return ImageReadStatus::TooLarge;

  const auto image_bytes = static_cast<std::uint32_t>(facts.end);
  const std::uint32_t padded = padded_size(image_bytes);
  rom.bytes = rom_size(padded);
  rom.banks = bank_count(padded);
  // Zero-filled, so the zero fill of a partial last bank is already in place.
  rom.memory = allocate_rom_memory(rom.bytes);
  if (!rom.memory) return ImageReadStatus::OutOfMemory;
  return read_upper_halves(*image, image_bytes, {rom.memory.get(), rom.bytes}) ? ImageReadStatus::Read
                                                                               : ImageReadStatus::CannotRead;
}

}  // namespace vandrisk
