#include "image_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "file_space.h"

namespace vandrisk {

static_assert(sizeof(off_t) >= 8, "image offsets need 64-bit file positions");

void ImageFileClose::operator()(ImageFile* image) const {
  image->~ImageFile();
  std::free(image);
}

ImageOpening open_image(const char* path, OpenImage& image) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer. Reads of a regular file
  // are not affected by it.
  OwnedDescriptor descriptor(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (descriptor.get() < 0) return ImageOpening::CannotOpen;
  // From the C allocator, which reports running out of memory by its result.
  void* const place = std::malloc(sizeof(ImageFile));
  if (place == nullptr) return ImageOpening::OutOfMemory;
  image.reset(::new (place) ImageFile{OwnedDescriptor(descriptor.release())});
  return ImageOpening::Opened;
}

ImageKind image_kind(ImageFile& image) {
  struct stat facts {};
  if (fstat(image.descriptor.get(), &facts) != 0) return ImageKind::Other;
  if (S_ISREG(facts.st_mode)) return ImageKind::RegularFile;
  return S_ISDIR(facts.st_mode) ? ImageKind::Directory : ImageKind::Other;
}

std::int64_t image_length(ImageFile& image) {
  const off_t end = lseek(image.descriptor.get(), 0, SEEK_END);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

bool read_image_at(int descriptor, std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
  std::uint32_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(descriptor, into + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint32_t>(got);
  }
  return true;
}

namespace {

// Whether the open file `descriptor` is where standard output goes: the same file, pipe, socket
// or terminal. A device that only swallows bytes (/dev/null) is no such place, so that a run
// whose console and output both go there keeps working.
bool is_console(int descriptor, const struct stat& facts) {
  struct stat console {};
  if (descriptor == STDOUT_FILENO || fstat(STDOUT_FILENO, &console) != 0) return false;
  if (facts.st_dev != console.st_dev || facts.st_ino != console.st_ino) return false;
  return S_ISREG(facts.st_mode) || S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode) || isatty(STDOUT_FILENO);
}

}  // namespace

RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom) {
  // Opened without emptying it, so that a path that names where standard output goes
  // (/dev/stdout, the file or pipe the console is redirected to) is refused before anything is
  // changed: the console lines would otherwise be mixed into the ROM. Then emptied.
  OwnedDescriptor file(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (file.get() < 0) return RomFileStatus::CannotCreate;
  struct stat facts {};
  if (fstat(file.get(), &facts) != 0 || is_console(file.get(), facts)) return RomFileStatus::CannotCreate;
  if (S_ISREG(facts.st_mode) && ftruncate(file.get(), 0) != 0) return RomFileStatus::CannotCreate;
  reserve_file_space(file.get(), rom.size());
  const int descriptor = file.get();
  bool written = true;
  for (std::size_t done = 0; written && done < rom.size();) {
    const ssize_t put = write(descriptor, rom.data() + done, rom.size() - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<std::size_t>(put);
  }
  // Closing can still report a failed write.
  written = close(file.release()) == 0 && written;
  return written ? RomFileStatus::Written : RomFileStatus::CannotWrite;
}

}  // namespace vandrisk
