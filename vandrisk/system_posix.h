// Twin: kestrolm/system_posix.h, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#pragma once

// What the files of Vandrisk's calls to the system on Linux and the other POSIX systems share
// (system_posix.cpp, system_linux.cpp, system_other_posix.cpp): the open files as descriptors,
// and the calls each platform makes its own way.
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system.h"

namespace vandrisk {

// Owns an open file descriptor and closes it when done, unless it was released.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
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

// Whether a write lock was taken on a whole file: where the file system keeps no locks, the run
// goes on without one. Each platform takes its own kind (system_linux.cpp, system_other_posix.cpp).
enum class WriteLock { Taken, HeldByAnother, NotKept };
WriteLock lock_for_writing(int descriptor);

// What a call that returns a count or -1 gives, tried again while a signal interrupts it.
template <typename Call>
auto retry_interrupted(Call call) {
  while (true) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The output file, open for writing: a regular file, emptied for the run, is undone when the run
// does not complete it (create_output).
struct OutputFile {
  OwnedDescriptor descriptor;
  const char* path;  // as the command line gave it, which lives as long as the process
  bool regular;      // a regular file, emptied for the run; never a FIFO or a device
  bool in_place;     // the input itself, rewritten
};

}  // namespace vandrisk
