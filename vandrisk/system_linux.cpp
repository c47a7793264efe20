// Twin: kestrolm/system_linux.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's calls to the system on Linux beside POSIX's file descriptors (system_posix.cpp):
// a lock of the open file description, disk blocks reserved, folders opened only to name files
// in them, the folder's attributes, the access list and the signals Linux adds.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "system_posix.h"

namespace vandrisk {

int set_write_lock(int descriptor, struct flock& whole) {
  // A lock of the open file description, which closing another descriptor of the same file (the
  // input, in place) does not drop; a kernel before 3.15 has none, and takes the process's lock.
  const int result = fcntl(descriptor, F_OFD_SETLK, &whole);
  return result != 0 && errno == EINVAL ? fcntl(descriptor, F_SETLK, &whole) : result;
}

bool reserve_room(int descriptor, std::uint64_t bytes) {
  if (bytes == 0) return true;
  int result = 0;
  do {
    result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  } while (result != 0 && errno == EINTR);
  // A file system that reserves nothing (EOPNOTSUPP), a sealed or too large file, tells nothing
  // of its room: the writes will.
  return result == 0 || (errno != ENOSPC && errno != EDQUOT);
}

// A folder opened only as a place (O_PATH) needs no permission to read it, only to search it.
int open_folder(const char* path) { return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The file system's own figure (pathconf would read the mount table for it).
std::size_t longest_name_in(int folder) {
  struct statfs facts {};
  return fstatfs(folder, &facts) == 0 && facts.f_namelen > 0 ? static_cast<std::size_t>(facts.f_namelen) : 0;
}

bool folder_keeps_its_names(int folder) {
  struct statx facts {};
  constexpr std::uint64_t kKeeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return statx(folder, "", AT_EMPTY_PATH, 0, &facts) == 0 && (facts.stx_attributes & kKeeping) != 0;
}

// The permission bits are the access list's short form: the list holds whatever else was granted.
void keep_access_list(const char* older, int descriptor) {
  constexpr const char* kAccessList = "system.posix_acl_access";
  const ssize_t size = getxattr(older, kAccessList, nullptr, 0);
  if (size <= 0) return;
  const std::unique_ptr<void, CFree> list(std::malloc(static_cast<std::size_t>(size)));
  if (!list) return;
  const ssize_t got = getxattr(older, kAccessList, list.get(), static_cast<std::size_t>(size));
  if (got > 0) fsetxattr(descriptor, kAccessList, list.get(), static_cast<std::size_t>(got), 0);
}

namespace {

// A new file at least this large is written out behind the run: below it, starting a thread
// costs more than the rename's own writing would.
constexpr std::uint64_t kWriteBehindFromBytes = 4 * 1024 * 1024;
// The thread needs a few KiB of stack; the system's default would hold 8 MiB of address space,
// which a run under a tight address-space limit needs for its memory.
constexpr std::size_t kWriteBehindStackBytes = 64 * 1024;
// How long the thread waits before it looks again for bytes written.
constexpr long kWriteBehindPauseNanoseconds = 100 * 1000;

}  // namespace

struct WriteBehind {
  OwnedDescriptor descriptor;  // its own, so that it may outlive the run's
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> finished{false};
};

namespace {

// Starts the writing of each part of the file once it is written, until told that all is; then
// lets go of its state, which is its own from then on.
void* write_behind(void* state) {
  WriteBehind& behind = *static_cast<WriteBehind*>(state);
  std::uint64_t started = 0;
  const timespec pause{0, kWriteBehindPauseNanoseconds};
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t page_bytes = page > 0 ? static_cast<std::uint64_t>(page) : 1;
  while (true) {
    const bool last = behind.finished.load(std::memory_order_acquire);
    // Only whole pages until the end: a page still being filled, once written out, would have
    // to be written again, and the rename's own writing would wait for it.
    const std::uint64_t whole = behind.written.load(std::memory_order_acquire) / page_bytes * page_bytes;
    const std::uint64_t written = last ? behind.written.load(std::memory_order_acquire) : whole;
    if (written > started) {
      sync_file_range(behind.descriptor.get(), static_cast<off_t>(started), static_cast<off_t>(written - started),
                      SYNC_FILE_RANGE_WRITE);
      started = written;
    } else if (last) {
      behind.~WriteBehind();
      std::free(&behind);
      return nullptr;
    } else {
      nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

// The run does not wait for the thread: what it has not started by the rename, the rename's own
// writing starts, and the thread ends with the process at the latest.
void WriteBehindEnd::operator()(WriteBehind* behind) const { behind->finished.store(true, std::memory_order_release); }

WriteBehindHandle start_write_behind(int descriptor, std::uint64_t bytes) {
  if (bytes < kWriteBehindFromBytes) return WriteBehindHandle();
  OwnedDescriptor own(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  void* const place = own.get() >= 0 ? std::malloc(sizeof(WriteBehind)) : nullptr;
  if (place == nullptr) return WriteBehindHandle();
  WriteBehind* const behind = ::new (place) WriteBehind{std::move(own)};
  // The thread takes no signal: those that end the run are the run's own to handle, and wait
  // while it renames the output.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attributes, kWriteBehindStackBytes) == 0 &&
              pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, write_behind, behind) == 0;
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    behind->~WriteBehind();
    std::free(behind);
    return WriteBehindHandle();
  }
  return WriteBehindHandle(behind);
}

void written_up_to(WriteBehind& behind, std::uint64_t bytes) { behind.written.store(bytes, std::memory_order_release); }

// Linux's own lookup follows at most 40.
int most_links() { return 40; }

// Linux ends a process by default on SIGIO (also named SIGPOLL), SIGPWR, SIGSTKFLT and every
// real-time signal the C library leaves to programs.
void add_own_ending_signals(sigset_t& signals) {
  for (const int signal_number : {SIGIO, SIGPWR, SIGSTKFLT}) sigaddset(&signals, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&signals, signal_number);
}

}  // namespace vandrisk
