// Twin: kestrolm/platform/system_linux.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's calls to the system on Linux beside POSIX's file descriptors (system_posix.cpp):
// a lock of the open file description, disk blocks reserved, folders opened only to name files
// in them, the folder's attributes, the access list and the signals Linux adds.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "posix_calls.h"

namespace vandrisk {

int set_write_lock(int descriptor, struct flock& whole) {
  // A lock of the open file description, which closing another descriptor of the same file (the
  // input, in place) does not drop; a kernel before 3.15 has none, and takes the process's lock.
  const int result = fcntl(descriptor, F_OFD_SETLK, &whole);
  return result != 0 && errno == EINVAL ? fcntl(descriptor, F_SETLK, &whole) : result;
}

bool reserve_room(int descriptor, std::uint64_t bytes) {
  if (bytes == 0) return true;
  const int result =
      retry_interrupted([&] { return fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)); });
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

namespace {

constexpr const char* kAccessList = "system.posix_acl_access";
// "/proc/self/fd/" and a descriptor's number.
constexpr std::size_t kDescriptorPathBytes = 32;

// The access list of the file at `path` into `list` (allocated for it): its size, 0 where the
// file has none, -1 where it cannot be read.
ssize_t read_access_list(const char* path, std::unique_ptr<void, CFree>& list) {
  const ssize_t size = getxattr(path, kAccessList, nullptr, 0);
  if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
  if (size == 0) return 0;
  list.reset(std::malloc(static_cast<std::size_t>(size)));
  return list ? getxattr(path, kAccessList, list.get(), static_cast<std::size_t>(size)) : -1;
}

}  // namespace

// The permission bits are the access list's short form: the list holds whatever else was granted.
// It is read from the file the run checked, opened as a place from its folder, never through a
// link, by its descriptor's name in /proc; where /proc is not mounted (a chroot), by its path,
// checked again to be that file.
bool keep_access_list(int folder, const char* name, const char* path, const struct stat& older, int descriptor) {
  const OwnedDescriptor place(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat facts {};
  if (place.get() < 0 || fstat(place.get(), &facts) != 0 || !same_file(facts, older)) return false;
  std::array<char, kDescriptorPathBytes> by_descriptor{};
  std::snprintf(by_descriptor.data(), by_descriptor.size(), "/proc/self/fd/%d", place.get());
  std::unique_ptr<void, CFree> list;
  ssize_t size = read_access_list(by_descriptor.data(), list);
  if (size < 0 && errno == ENOENT) {
    size = read_access_list(path, list);
    if (stat(path, &facts) != 0 || !same_file(facts, older)) return false;
  }
  if (size < 0) return false;
  // No list on the older file: none on the new one either, not even one its folder gives new files.
  if (size == 0) return fremovexattr(descriptor, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP;
  return fsetxattr(descriptor, kAccessList, list.get(), static_cast<std::size_t>(size), 0) == 0;
}

namespace {

// A new file at least this large is written out as it is written: below it, the rename's own
// writing costs less than the calls would.
constexpr std::uint64_t kWriteOutFromBytes = 4 * 1024 * 1024;

}  // namespace

bool writes_out_as_written(int descriptor, std::uint64_t bytes) {
  // A file system in memory has no disk to write out to.
  struct statfs facts {};
  return bytes >= kWriteOutFromBytes && fstatfs(descriptor, &facts) == 0 && facts.f_type != TMPFS_MAGIC &&
         facts.f_type != RAMFS_MAGIC;
}

void start_writing_out(int descriptor, std::uint64_t offset, std::uint64_t count) {
  sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
}

// Linux's own lookup follows at most 40.
int most_links() { return 40; }

// Linux ends a process by default on SIGIO (also named SIGPOLL), SIGPWR and SIGSTKFLT too.
void add_own_ending_signals(sigset_t& signals) {
  for (const int signal_number : {SIGIO, SIGPWR, SIGSTKFLT}) sigaddset(&signals, signal_number);
}

}  // namespace vandrisk
