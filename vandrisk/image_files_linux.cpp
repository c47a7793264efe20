#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "bank_image.h"
#include "image_files.h"

namespace vandrisk {

static_assert(sizeof(off_t) >= 8, "image offsets need 64-bit file positions");

struct ImageFile {
  int descriptor = -1;
};

void ImageFileClose::operator()(ImageFile* image) const {
  close(image->descriptor);
  delete image;
}

OpenImage open_image(const char* path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer. Reads of a regular file
  // are not affected by it.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return OpenImage();
  return OpenImage(new ImageFile{descriptor});
}

ImageKind image_kind(ImageFile& image) {
  struct stat facts {};
  if (fstat(image.descriptor, &facts) != 0) return ImageKind::Other;
  if (S_ISREG(facts.st_mode)) return ImageKind::RegularFile;
  return S_ISDIR(facts.st_mode) ? ImageKind::Directory : ImageKind::Other;
}

std::int64_t image_length(ImageFile& image) {
  const off_t end = lseek(image.descriptor, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

namespace {

// The most readers an image is read by at once: beyond four, the memory's speed sets the pace
// (eight readers were measured no faster).
constexpr std::uint32_t kMostReaders = 4;

bool read_image(int descriptor, std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
  std::uint32_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(descriptor, into + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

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
                                             return read_image(image.descriptor, offset, into, bytes);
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
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return RomFileStatus::CannotCreate;
  // Reserves the ROM's blocks up front, leaving the length at 0 until the bytes arrive. The
  // write then fills blocks that already exist, and closing a file that was just emptied does
  // not have to allocate them all and start writing them out before it returns. Only a hint:
  // where the system cannot reserve space (a device, a file system without it) the write goes on
  // the same, and reports its own failure.
  if (!rom.empty()) fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(rom.size()));
  bool written = true;
  for (std::size_t done = 0; written && done < rom.size();) {
    const ssize_t put = write(descriptor, rom.data() + done, rom.size() - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<std::size_t>(put);
  }
  // Closing can still report a failed write.
  written = close(descriptor) == 0 && written;
  return written ? RomFileStatus::Written : RomFileStatus::CannotWrite;
}

}  // namespace vandrisk
