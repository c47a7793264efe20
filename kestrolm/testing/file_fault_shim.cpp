// Twin: vandrisk/testing/file_fault_shim.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Test-only fault injection, loaded with LD_PRELOAD, for the reads of the input and the writes of
// the output. Reads are those of any descriptor; writes those of a file (not standard input,
// output or error).
//
// SHORT_READ_OFFSET=N: a pread that starts at the file offset N delivers no bytes, as if the file
//   had shrunk after its length was taken; every other pread works. Naming the offset, not the
//   call, makes the fault land on the same bytes however many threads share the reading.
// READ_AT_MOST=N: every read or pread delivers at most N bytes, as a system may.
// READS_FAIL set: every read or pread fails with EIO, as a disk error would, however often it is
//   tried.
// HOLD_READ=PATH: the second read or pread waits, as HOLD_WRITE does: the input opened and its
//   length taken, its reading begun.
// READ_COUNT=FILE: when the process ends normally, the number of bytes its reads and preads
//   delivered is written to FILE.
// FIRST_WRITE_AT_MOST=N: the first write to a file takes at most N bytes, as a system may.
// WRITE_AT_MOST=N: every write to a file takes at most N bytes.
// FIRST_WRITE_FAILS=ERROR: the first write to a file fails with the error named (EPERM, EIO,
//   ENOSPC, EINTR, ...), as the system may report; every later one works, so that a write tried
//   again after it would succeed.
// HOLD_WRITE=PATH: the second write to a file waits (with FIRST_WRITE_AT_MOST, in the middle of
//   the output): it makes the file PATH.held, then waits until a file PATH.go exists.
// HOLD_RENAME=PATH: a rename or renameat waits, as HOLD_WRITE does: the output complete, not yet
//   under its name.
// HOLD_CREATE=PATH: an openat that makes a file waits once the file is made, as HOLD_WRITE does:
//   the new file as it is made, before anything else is done to it.
// CLOSE_FAILS set: the first close of the descriptor last written to closes it and then reports
//   EIO, as a file system that writes late (NFS) reports a failed write; HOLD_CLOSE=PATH makes
//   the run wait once that close is done, as HOLD_WRITE does.
// HOLD_LOOK=PATH: once the first stat is done, the run waits, as HOLD_WRITE does: the output's
//   path looked at, not yet followed to its file.
// HOLD_DATE=PATH: once the second futimens is done, the run waits, as HOLD_WRITE does: a file
//   written over under its name, dated long ago before its first write and again after it.
// HOLD_ACCESS=PATH: an fsetxattr or fremovexattr waits, as HOLD_WRITE does: the new file made, its
//   access list not yet applied (Linux's files).
// READER_LOG=FILE: every thread the program starts writes a line to FILE as it is started: the
//   readers of the input are those threads and the one that started them.
// WRITE_OUT_COUNT=FILE: when the process ends normally, the number of sync_file_range calls (the
//   writing out of a large new file as it is written) is written to FILE; a call with a count of
//   0, which asks for the rest of the file, stops the run with status 125, saying so.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "count_file.h"

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using RenameFunction = int (*)(const char*, const char*);
using RenameAtFunction = int (*)(int, const char*, int, const char*);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using SetAttributeFunction = int (*)(int, const char*, const void*, size_t, int);
using RemoveAttributeFunction = int (*)(int, const char*);
using SyncRangeFunction = int (*)(int, off64_t, off64_t, unsigned int);
using DateFunction = int (*)(int, const timespec*);
using StatFunction = int (*)(const char*, struct stat*);
using CloseFunction = int (*)(int);

// The status a program ends with where a setting of the shim is wrong.
constexpr int kUnknownFault = 125;

// The number set in the environment variable `name`, or -1.
long long setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoll(value) : -1;
}

// The error named by FIRST_WRITE_FAILS, or 0; a name it does not know stops the program at once,
// saying so, so that a mistyped setting never tests another error.
int first_write_error() {
  const char* name = std::getenv("FIRST_WRITE_FAILS");
  if (name == nullptr) return 0;
  static constexpr struct {
    const char* name;
    int error;
  } kErrors[] = {{"EPERM", EPERM},   {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},
                 {"EAGAIN", EAGAIN}, {"EDQUOT", EDQUOT}, {"EBADF", EBADF},   {"EINVAL", EINVAL},
                 {"EPIPE", EPIPE},   {"EROFS", EROFS},   {"EINTR", EINTR}};
  for (const auto& known : kErrors) {
    if (std::strcmp(known.name, name) == 0) return known.error;
  }
  std::fprintf(stderr, "file-fault shim: FIRST_WRITE_FAILS=%s names no error it knows\n", name);
  std::_Exit(kUnknownFault);
}

std::atomic<long long> bytes_read{0};
std::atomic<long long> reads{0};

// Counts what a read delivered.
ssize_t counted(ssize_t delivered) {
  if (delivered > 0) bytes_read += delivered;
  return delivered;
}

std::atomic<long long> writes_out{0};
// The descriptor of a file last written to, for CLOSE_FAILS.
std::atomic<int> last_written{-1};

__attribute__((destructor)) void write_counts() {
  shim::write_count("READ_COUNT", bytes_read.load());
  shim::write_count("WRITE_OUT_COUNT", writes_out.load());
}

// Makes PATH.held, then waits until PATH.go exists.
void hold(const char* path) {
  const std::string held = std::string(path) + ".held";
  const std::string go = std::string(path) + ".go";
  const int marker = open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  struct stat facts {};
  const timespec pause{0, 1000000};
  while (stat(go.c_str(), &facts) != 0) nanosleep(&pause, nullptr);
}

// Holds the second read of the run where HOLD_READ asks for it.
void hold_second_read() {
  static const char* const hold_path = std::getenv("HOLD_READ");
  if (hold_path != nullptr && ++reads == 2) hold(hold_path);
}

void log_thread() {
  static const int log = [] {
    const char* path = std::getenv("READER_LOG");
    return path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
  }();
  if (log >= 0) (void)!write(log, "thread\n", 7);
}

}  // namespace

extern "C" ssize_t read(int descriptor, void* into, size_t bytes) {
  static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  static const long long at_most = setting("READ_AT_MOST");
  static const bool reads_fail = std::getenv("READS_FAIL") != nullptr;
  if (reads_fail) {
    errno = EIO;
    return -1;
  }
  if (at_most > 0 && bytes > static_cast<size_t>(at_most)) bytes = static_cast<size_t>(at_most);
  hold_second_read();
  return counted(real(descriptor, into, bytes));
}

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
  hold_second_read();
  return counted(real(descriptor, into, bytes, offset));
}

extern "C" ssize_t pread64(int descriptor, void* into, size_t bytes, off_t offset) {
  return pread(descriptor, into, bytes, offset);
}

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
  static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  static const long long first_at_most = setting("FIRST_WRITE_AT_MOST");
  static const long long at_most = setting("WRITE_AT_MOST");
  static const int first_error = first_write_error();
  static const char* const hold_path = std::getenv("HOLD_WRITE");
  static std::atomic<long long> writes{0};
  if (descriptor <= STDERR_FILENO) return real(descriptor, bytes, count);
  last_written = descriptor;
  const long long number = ++writes;
  if (number == 1 && first_error != 0) {
    errno = first_error;
    return -1;
  }
  if (number == 2 && hold_path != nullptr) hold(hold_path);
  if (number == 1 && first_at_most > 0 && count > static_cast<size_t>(first_at_most)) {
    count = static_cast<size_t>(first_at_most);
  }
  if (at_most > 0 && count > static_cast<size_t>(at_most)) count = static_cast<size_t>(at_most);
  return real(descriptor, bytes, count);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  static const char* const hold_path = std::getenv("HOLD_RENAME");
  if (hold_path != nullptr) hold(hold_path);
  return real(from, to);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto real = reinterpret_cast<RenameAtFunction>(dlsym(RTLD_NEXT, "renameat"));
  static const char* const hold_path = std::getenv("HOLD_RENAME");
  if (hold_path != nullptr) hold(hold_path);
  return real(from_folder, from, to_folder, to);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, "openat"));
  static const char* const hold_path = std::getenv("HOLD_CREATE");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  const int result = real(folder, path, flags, mode);
  if (result >= 0 && (flags & O_CREAT) != 0 && hold_path != nullptr) hold(hold_path);
  return result;
}

// The same call under its large-file name, which some C libraries' headers call instead.
extern "C" int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  const int result = real(thread, attributes, start, argument);
  if (result == 0) log_thread();
  return result;
}

extern "C" int fsetxattr(int descriptor, const char* name, const void* value, size_t size, int flags) {
  static const auto real = reinterpret_cast<SetAttributeFunction>(dlsym(RTLD_NEXT, "fsetxattr"));
  static const char* const hold_path = std::getenv("HOLD_ACCESS");
  if (hold_path != nullptr) hold(hold_path);
  return real(descriptor, name, value, size, flags);
}

extern "C" int fremovexattr(int descriptor, const char* name) {
  static const auto real = reinterpret_cast<RemoveAttributeFunction>(dlsym(RTLD_NEXT, "fremovexattr"));
  static const char* const hold_path = std::getenv("HOLD_ACCESS");
  if (hold_path != nullptr) hold(hold_path);
  return real(descriptor, name);
}

extern "C" int sync_file_range(int descriptor, off64_t offset, off64_t count, unsigned int flags) {
  static const auto real = reinterpret_cast<SyncRangeFunction>(dlsym(RTLD_NEXT, "sync_file_range"));
  static const bool counting = std::getenv("WRITE_OUT_COUNT") != nullptr;
  // A count of 0 asks for the rest of the file, partly written pages too, which the program never
  // means: where the writing out is counted, that stops the run, saying so.
  if (counting && count == 0) {
    std::fputs("file-fault shim: sync_file_range asked for the rest of the file (a count of 0)\n", stderr);
    std::_Exit(kUnknownFault);
  }
  ++writes_out;
  return real(descriptor, offset, count, flags);
}

extern "C" int futimens(int descriptor, const timespec* times) {
  static const auto real = reinterpret_cast<DateFunction>(dlsym(RTLD_NEXT, "futimens"));
  static const char* const hold_path = std::getenv("HOLD_DATE");
  static std::atomic<long long> datings{0};
  const int result = real(descriptor, times);
  if (hold_path != nullptr && ++datings == 2) hold(hold_path);
  return result;
}

extern "C" int stat(const char* path, struct stat* facts) {
  static const auto real = reinterpret_cast<StatFunction>(dlsym(RTLD_NEXT, "stat"));
  static const char* const hold_path = std::getenv("HOLD_LOOK");
  // hold() looks for its own file with stat too: only the first call is held.
  static std::atomic<long long> looks{0};
  const int result = real(path, facts);
  if (hold_path != nullptr && ++looks == 1) hold(hold_path);
  return result;
}

extern "C" int close(int descriptor) {
  static const auto real = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  static const bool fails = std::getenv("CLOSE_FAILS") != nullptr;
  static const char* const hold_path = std::getenv("HOLD_CLOSE");
  static std::atomic<bool> failed{false};
  const int result = real(descriptor);
  if (!fails || descriptor != last_written.load() || failed.exchange(true)) return result;
  if (hold_path != nullptr) hold(hold_path);
  errno = EIO;
  return -1;
}
