// Twin: vandrisk/system_posix.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// What the files of Kestrolm's calls to the system on Linux and the other POSIX systems share
// (system_posix.cpp, system_linux.cpp, system_other_posix.cpp): the open files as descriptors,
// and the calls each platform makes its own way.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "system.h"

namespace kestrolm {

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

// Sets the write lock `whole`, on a whole file, on `descriptor` as fcntl(F_SETLK) does: 0, or -1
// and errno. Only an output written under its own name is locked, where two runs would
// otherwise mix their bytes in one file. Each platform takes its own kind (system_linux.cpp,
// system_other_posix.cpp).
int set_write_lock(int descriptor, struct flock& whole);

// What a call that returns a count or -1 gives, tried again while a signal interrupts it.
template <typename Call>
auto retry_interrupted(Call call) {
  while (true) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The longest path the output's names are kept for (Linux's PATH_MAX); an output whose name is
// longer is written under its own name.
inline constexpr std::size_t kPathBytes = 4096;

// How the output is written (create_output).
enum class OutputWay {
  Beside,     // into a new file beside `name`, renamed over it once complete
  UnderName,  // a regular file written under its own name, where nothing can be made beside it
  AsItIs,     // a FIFO or a device, never removed
};

// The output file, open for writing.
struct OutputFile {
  OwnedDescriptor descriptor;
  OutputWay way;
  std::array<char, kPathBytes> name;    // the file the output replaces: the path, its symlinks followed
  std::array<char, kPathBytes> beside;  // Beside: the new file written until it takes the name
};

}  // namespace kestrolm
