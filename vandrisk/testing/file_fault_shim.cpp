// Test-only fault injection, loaded with LD_PRELOAD, for the reads of the image and the writes of
// the ROM:
//
// SHORT_READ_OFFSET=N: a pread that starts at the file offset N delivers no bytes, as if the file
//   had shrunk after its length was taken; every other pread works. Naming the offset, not the
//   call, makes the fault land on the same upper half however many readers share the reading.
// READ_AT_MOST=N: every pread delivers at most N bytes, as a system may.
// READS_FAIL set: every pread fails with EIO, as a disk error would, however often it is tried.
// FIRST_WRITE_AT_MOST=N: the first write to a file (not standard output or error) takes at most
//   N bytes, as a system may.
// READER_LOG=FILE: every thread the program starts writes a line to FILE as it is started: the
//   readers of the image are those threads and the one that started them.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The number set in the environment variable `name`, or -1.
long long setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoll(value) : -1;
}

void log_thread() {
  static const int log = [] {
    const char* path = std::getenv("READER_LOG");
    return path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  }();
  if (log >= 0) (void)!write(log, "thread\n", 7);
}

}  // namespace

extern "C" ssize_t pread(int descriptor, void* into, size_t bytes, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  static const long long failing_offset = setting("SHORT_READ_OFFSET");
  static const long long at_most = setting("READ_AT_MOST");
  static const bool reads_fail = std::getenv("READS_FAIL") != nullptr;
  if (reads_fail) {
    errno = EIO;
    return -1;
  }
  if (offset == failing_offset) return 0;
  if (at_most > 0 && bytes > static_cast<size_t>(at_most)) bytes = static_cast<size_t>(at_most);
  return real(descriptor, into, bytes, offset);
}

extern "C" ssize_t pread64(int descriptor, void* into, size_t bytes, off_t offset) {
  return pread(descriptor, into, bytes, offset);
}

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  static const long long first_at_most = setting("FIRST_WRITE_AT_MOST");
  static std::atomic<bool> first{true};
  if (descriptor > STDERR_FILENO && first_at_most > 0 && first.exchange(false) &&
      count > static_cast<size_t>(first_at_most)) {
    count = static_cast<size_t>(first_at_most);
  }
  return real(descriptor, bytes, count);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  const int result = real(thread, attributes, start, argument);
  if (result == 0) log_thread();
  return result;
}
