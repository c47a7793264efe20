// Test-only fault injection, loaded with LD_PRELOAD: a pread that starts at the file offset
// SHORT_READ_OFFSET delivers no bytes, as if the file had shrunk after its length was taken;
// every other pread works. Naming the offset, not the call, makes the fault land on the same
// upper half however many readers share the reading. With READER_LOG set, every pread also
// writes the number of the thread that makes it, one line each, to that file: how many readers
// read the image.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

void log_reader() {
  static const int log = [] {
    const char* path = std::getenv("READER_LOG");
    return path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  }();
  if (log < 0) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(syscall(SYS_gettid)));
  if (length > 0) (void)!write(log, line, static_cast<size_t>(length));
}

}  // namespace

extern "C" ssize_t pread(int descriptor, void* into, size_t bytes, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  static const long long failing_offset = [] {
    const char* setting = std::getenv("SHORT_READ_OFFSET");
    return setting ? std::atoll(setting) : -1;
  }();
  log_reader();
  if (offset == failing_offset) return 0;
  return real(descriptor, into, bytes, offset);
}

extern "C" ssize_t pread64(int descriptor, void* into, size_t bytes, off_t offset) {
  return pread(descriptor, into, bytes, offset);
}
