// Reading the image and writing the ROM, the same on every platform through the calls of
// system.h.
#include "image_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bank_image.h"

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
    const std::ptrdiff_t got = read_input_at(image, offset + done, into + done, bytes - done);
    if (got <= 0) return false;
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

}  // namespace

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

RomFileStatus write_rom_file(const char* path, const char* image_path, std::span<const std::byte> rom) {
  OpenOutput file;
  switch (create_output(path, image_path, file)) {
    case OutputOpening::Opened: break;
    case OutputOpening::CannotCreate: return RomFileStatus::CannotCreate;
    case OutputOpening::OutOfMemory: return RomFileStatus::OutOfMemory;
  }
  reserve_output_space(*file, rom.size());
  const bool written = write_output(*file, rom.data(), rom.size());
  // Closing can still report a failed write; the file is closed either way.
  return close_output(std::move(file), written) ? RomFileStatus::Written : RomFileStatus::CannotWrite;
}

}  // namespace vandrisk
