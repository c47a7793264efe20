// The upper halves read by several readers at once: what Linux adds to the image files of
// image_descriptor.cpp.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>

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

// One reader's part of the image: its range of banks, and whether all of them were read.
struct Reader {
  ImageFile* image = nullptr;
  std::uint32_t image_bytes = 0;
  std::span<std::byte> rom;
  std::uint32_t reader = 0;
  std::uint32_t readers = 0;
  bool complete = false;
};

void read_banks(Reader& work) {
  ImageFile& image = *work.image;
  work.complete = gather_upper_halves(work.image_bytes, reader_banks(work.image_bytes, work.readers, work.reader),
                                      work.rom, [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                                        return read_image_at(image.descriptor.get(), offset, into, bytes);
                                      });
}

void* read_banks_on_thread(void* work) {
  read_banks(*static_cast<Reader*>(work));
  return nullptr;
}

}  // namespace

bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  // Each pread names its own offset, so readers share the one open image. Much of a read's
  // time is the system filling fresh pages of the buffer, and readers do that side by side.
  const std::uint32_t readers = reader_count(image_bytes, std::min(usable_processors(), kMostReaders));
  std::array<Reader, kMostReaders> work{};
  for (std::uint32_t reader = 0; reader < readers; ++reader)
    work[reader] = Reader{&image, image_bytes, rom, reader, readers, false};
  // The threads are the system's own, whose failure to start is a result, not an exception.
  std::array<pthread_t, kMostReaders> threads{};
  std::array<bool, kMostReaders> started{};
  for (std::uint32_t reader = 1; reader < readers; ++reader) {
    started[reader] = pthread_create(&threads[reader], nullptr, read_banks_on_thread, &work[reader]) == 0;
    // No thread to be had (the system refused one, or there was no memory for it): this one
    // reads those banks too.
    if (!started[reader]) read_banks(work[reader]);
  }
  read_banks(work[0]);
  for (std::uint32_t reader = 1; reader < readers; ++reader) {
    if (started[reader]) pthread_join(threads[reader], nullptr);
  }
  return std::all_of(work.begin(), work.begin() + readers, [](const Reader& reader) { return reader.complete; });
}

}  // namespace vandrisk
