// Twin: vandrisk/system_posix.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// What the files of Kestrolm's calls to the system on Linux and the other POSIX systems share
// (system_posix.cpp, system_linux.cpp, system_other_posix.cpp): the open files as descriptors,
// and the calls each platform makes its own way, each given descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "system.h"

namespace kestrolm {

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

// Gives the new file at `descriptor` the access list of the file at `older` (the same file
// system's), where the platform keeps one beside the permission bits.
void keep_access_list(const char* older, int descriptor);

// Writes a large new file that is to replace another out to the disk behind the run, while the
// run is still writing it: on Linux a thread of its own starts the writing of each part once it
// is written (system_linux.cpp). ext4 allocates the blocks of a file renamed over another, and
// starts writing them, in the rename itself (auto_da_alloc), so that the data reach the disk
// before the rename does and a power cut leaves the older file or the new one whole; done behind
// the run, that work is mostly done by the rename, off the run's own time. Elsewhere there is
// none.
struct WriteBehind;
struct WriteBehindEnd {
  // Waits for the thread to have started the writing of all that it was told of.
  void operator()(WriteBehind* behind) const;
};
using WriteBehindHandle = std::unique_ptr<WriteBehind, WriteBehindEnd>;

// Starts the writing behind the run for the new file at `descriptor`, which `bytes` are to be
// written to; empty where it would not earn its place (a small file) or cannot be started.
WriteBehindHandle start_write_behind(int descriptor, std::uint64_t bytes);

// Tells the writing behind the run that the file's first `bytes` bytes are written.
void written_up_to(WriteBehind& behind, std::uint64_t bytes);

// The most bytes written at a time while the writing behind the run follows them, so that it can
// start on each part while the next is written.
inline constexpr std::size_t kWriteBehindPieceBytes = 4 * 1024 * 1024;

// The most symlinks the system follows from a path to its file.
int most_links();

// Adds to `signals` the signals this platform has, beyond those every POSIX system names, whose
// default action ends the process and that a program may catch.
void add_own_ending_signals(sigset_t& signals);

}  // namespace kestrolm
