// Twin: kestrolm/platform/posix_calls.h, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#pragma once

// What the files of Vandrisk's calls to the system on Linux and the other POSIX systems share
// (system_posix.cpp, system_linux.cpp, system_portable.cpp): the open files as descriptors,
// and the calls each platform makes its own way, each given descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "system.h"

namespace vandrisk {

// What a call that returns a count or -1 gives, tried again while a signal interrupts it.
template <typename Call>
auto retry_interrupted(Call call) {
  while (true) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Owns an open file descriptor and closes it when done, unless it was released.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(other.release()) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
      if (descriptor_ >= 0) close(descriptor_);
      descriptor_ = other.release();
    }
    return *this;
  }
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }
  // Hands the descriptor over, to an owner of its own.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

// Whether two statuses are of one file: the same device and inode.
inline bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Sets the write lock `whole`, on a whole file, on `descriptor` as fcntl(F_SETLK) does: 0, or -1
// and errno. Every file written under its own name, or copied into where no rename may take its
// name, is locked, where two runs would otherwise mix their bytes in one file.
int set_write_lock(int descriptor, struct flock& whole);

// Makes sure that the file at `descriptor` has disk blocks for its first `bytes` bytes, leaving
// its length and contents alone, so that writing them over it cannot run out of room: false only
// where the file system says it has no room for them (some of it may have been taken).
bool reserve_room(int descriptor, std::uint64_t bytes);

// Opens the folder at `path` for the calls that name a file in it (openat, renameat, unlinkat);
// -1 where it cannot be opened.
int open_folder(const char* path);

// The longest name of a file that the folder at `folder` takes, as its file system tells; 0
// where it does not.
std::size_t longest_name_in(int folder);

// Whether the folder at `folder` keeps every name made in it (append-only or immutable), so that
// a new file made there could never be removed again.
bool folder_keeps_its_names(int folder);

// Gives the new file at `descriptor` the access list of the older file it replaces, or none where
// that has none (not one its folder gives new files), where the platform keeps lists beside the
// permission bits: the older file named `name` from `folder` (the full `path` too), and only
// where it is still the file `older` describes. False where that cannot be done.
bool keep_access_list(int folder, const char* name, const char* path, const struct stat& older, int descriptor);

// A large new file that is to replace another is written out to the disk part by part as the
// run writes it, where that earns its place: ext4 allocates the blocks of a file renamed over
// another, and writes them out, in the rename itself (auto_da_alloc), so that the data reach the
// disk before the rename does and a power cut leaves the older file or the new one whole. Each
// part's writing started as soon as it is written takes most of that work out of the rename.
//
// Whether the new file at `descriptor`, which `bytes` are to be written to, is written out so:
// on Linux where it is large and its file system keeps it on a disk (not tmpfs); elsewhere never.
bool writes_out_as_written(int descriptor, std::uint64_t bytes);

// Starts the writing out to the disk of the `count` bytes from `offset` on of the file at
// `descriptor`, without waiting for it (sync_file_range on Linux).
void start_writing_out(int descriptor, std::uint64_t offset, std::uint64_t count);

// The most bytes written at a time while the file is written out as written, so that the disk
// writes one part while the next is written.
inline constexpr std::size_t kWriteOutPartBytes = 4 * 1024 * 1024;

// The most symlinks the system follows from a path to its file.
int most_links();

// Adds to `signals` the signals this platform has, beyond those every POSIX system names (the
// real-time ones included), whose default action ends the process and that a program may catch.
void add_own_ending_signals(sigset_t& signals);

}  // namespace vandrisk
