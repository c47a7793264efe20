// The upper halves read by several readers at once, and the ROM's blocks reserved before it is
// written: what Linux adds to the image and ROM files of image_descriptor.cpp.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "bank_image.h"
#include "image_descriptor.h"

namespace vandrisk {

namespace {

// The most readers an image is read by at once: beyond four, the memory's speed sets the pace
// (eight readers were measured no faster).
constexpr std::uint32_t kMostReaders = 4;

}  // namespace

bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  // Each pread names its own offset, so readers share the one open image. Much of a read's
  // time is the system filling fresh pages of the buffer, and readers do that side by side.
  const std::uint32_t readers =
      reader_count(image_bytes, std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders));
  std::array<bool, kMostReaders> complete{};
  const auto read_banks = [&](std::uint32_t reader) {
    complete[reader] = gather_upper_halves(image_bytes, reader_banks(image_bytes, readers, reader), rom,
                                           [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                                             return read_image_at(image.descriptor, offset, into, bytes);
                                           });
  };
  std::array<std::thread, kMostReaders> threads;
  for (std::uint32_t reader = 1; reader < readers; ++reader) {
    try {
      threads[reader] = std::thread(read_banks, reader);
    } catch (const std::system_error&) {
      read_banks(reader);  // no thread to be had: this one reads those banks too
    }
  }
  read_banks(0);
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  return std::all_of(complete.begin(), complete.begin() + readers, [](bool done) { return done; });
}

RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom) {
  const int descriptor = create_rom_descriptor(path);
  if (descriptor < 0) return RomFileStatus::CannotCreate;
  // Reserves the ROM's blocks up front, leaving the length at 0 until the bytes arrive. The
  // write then fills blocks that already exist, and closing a file that was just emptied does
  // not have to allocate them all and start writing them out before it returns. Only a hint:
  // where the system cannot reserve space (a device, a file system without it) the write goes on
  // the same, and reports its own failure.
  if (!rom.empty()) fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(rom.size()));
  return write_and_close_rom(descriptor, rom);
}

}  // namespace vandrisk
