// Test-only fault injection, loaded with LD_PRELOAD: the map's bytes from the file offset
// READ_ERROR_OFFSET on cannot be read. A read or pread that reaches that offset delivers the
// bytes before it, and one that starts there fails with EIO, as a disk error would. Naming the
// offset, not the call, makes the fault land on the same bytes however many threads share the
// reading. Standard input, output and error are left alone.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

long long failing_offset() {
  static const long long offset = [] {
    const char* setting = std::getenv("READ_ERROR_OFFSET");
    return setting ? std::atoll(setting) : -1;
  }();
  return offset;
}

// How many of `bytes` from `offset` on may be read: all, fewer, or -1 for none.
ssize_t readable(int descriptor, size_t bytes, long long offset) {
  const long long bad = failing_offset();
  if (descriptor <= STDERR_FILENO || bad < 0 || offset + static_cast<long long>(bytes) <= bad) {
    return static_cast<ssize_t>(bytes);
  }
  if (offset >= bad) return -1;
  return static_cast<ssize_t>(bad - offset);
}

}  // namespace

extern "C" ssize_t pread(int descriptor, void* into, size_t bytes, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  const ssize_t allowed = readable(descriptor, bytes, offset);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return real(descriptor, into, static_cast<size_t>(allowed), offset);
}

extern "C" ssize_t pread64(int descriptor, void* into, size_t bytes, off_t offset) {
  return pread(descriptor, into, bytes, offset);
}

extern "C" ssize_t read(int descriptor, void* into, size_t bytes) {
  static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  const off_t at = descriptor > STDERR_FILENO ? lseek(descriptor, 0, SEEK_CUR) : 0;
  const ssize_t allowed = at < 0 ? static_cast<ssize_t>(bytes) : readable(descriptor, bytes, at);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return real(descriptor, into, static_cast<size_t>(allowed));
}
