// Twin: kestrolm/system_linux.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's calls to the system on Linux beside POSIX's file descriptors (system_posix.cpp):
// a lock of the open file description, disk blocks reserved, folders opened only to name files
// in them, the folder's attributes, the access list and the signals Linux adds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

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

// Linux's own lookup follows at most 40.
int most_links() { return 40; }

// Linux ends a process by default on SIGIO (also named SIGPOLL), SIGPWR, SIGSTKFLT and every
// real-time signal the C library leaves to programs.
void add_own_ending_signals(sigset_t& signals) {
  for (const int signal_number : {SIGIO, SIGPWR, SIGSTKFLT}) sigaddset(&signals, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&signals, signal_number);
}

}  // namespace vandrisk
