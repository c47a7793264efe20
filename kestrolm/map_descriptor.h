#pragma once

// The map file as a file descriptor, on Linux and the other POSIX systems: opened for reading
// and asked what it is, and read with calls that are tried again while a signal interrupts them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kestrolm {

// Owns an open file descriptor and closes it when done.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// The map at `path`, open for reading, with what it is in `facts`; -1 when it cannot be opened.
// A directory opens for reading on these systems, so it is refused here as a map that cannot be
// opened, as it is on Windows.
inline int open_map_descriptor(const char* path, struct stat& facts) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  if (fstat(descriptor, &facts) == 0 && !S_ISDIR(facts.st_mode)) return descriptor;
  close(descriptor);
  return -1;
}

// What a read or pread gives, tried again while a signal interrupts it: the count of bytes, 0 at
// the end of the input, -1 on an error.
template <typename Read>
std::ptrdiff_t bytes_read(Read read_once) {
  while (true) {
    const ssize_t got = read_once();
    if (got >= 0 || errno != EINTR) return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
  }
}

}  // namespace kestrolm
