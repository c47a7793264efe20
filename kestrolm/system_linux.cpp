// Twin: vandrisk/system_linux.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Kestrolm's calls to the system on Linux beside POSIX's file descriptors (system_posix.cpp):
// a lock of the open file description and the reserving of disk space.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "system_posix.h"

namespace kestrolm {

int set_write_lock(int descriptor, struct flock& whole) {
  // A lock of the open file description, which closing another descriptor of the same file (the
  // input, in place) does not drop; a kernel before 3.15 has none, and takes the process's lock.
  const int result = fcntl(descriptor, F_OFD_SETLK, &whole);
  return result != 0 && errno == EINVAL ? fcntl(descriptor, F_SETLK, &whole) : result;
}

void reserve_output_space(OutputFile& output, std::uint64_t bytes) {
  if (bytes > 0) fallocate(output.descriptor.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

}  // namespace kestrolm
