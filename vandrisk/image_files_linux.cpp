// The upper halves read by several readers at once: what Linux adds to the image files of
// image_descriptor.cpp.
#include <sched.h>

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

#include "bank_image.h"
#include "image_descriptor.h"

namespace vandrisk {

namespace {

// The most readers an image is read by at once: beyond four, the memory's speed sets the pace
// (eight readers were measured no faster).
constexpr std::uint32_t kMostReaders = 4;

// The processors this run may use: those of its affinity mask (taskset), not all the machine has.
std::uint32_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::uint32_t>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace

bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  // Each pread names its own offset, so readers share the one open image. Much of a read's
  // time is the system filling fresh pages of the buffer, and readers do that side by side.
  const std::uint32_t readers = reader_count(image_bytes, std::min(usable_processors(), kMostReaders));
  std::array<bool, kMostReaders> complete{};
  const auto read_banks = [&](std::uint32_t reader) {
    complete[reader] = gather_upper_halves(image_bytes, reader_banks(image_bytes, readers, reader), rom,
                                           [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                                             return read_image_at(image.descriptor.get(), offset, into, bytes);
                                           });
  };
  std::array<std::thread, kMostReaders> threads;
  for (std::uint32_t reader = 1; reader < readers; ++reader) {
    try {
      threads[reader] = std::thread(read_banks, reader);
    } catch (const std::exception&) {
      // No thread to be had (the system refused one, or there was no memory for it): this one
      // reads those banks too.
      read_banks(reader);
    }
  }
  read_banks(0);
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  return std::all_of(complete.begin(), complete.begin() + readers, [](bool done) { return done; });
}

}  // namespace vandrisk
