#pragma once

// The image and the ROM file as file descriptors, on Linux and the other POSIX systems: what both
// builds share of image_files.h. How the upper halves are read is each build's own
// (image_files_linux.cpp, image_files_posix.cpp), and so is how the ROM's space is asked for
// (file_space.h).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "image_files.h"

namespace vandrisk {

// Owns an open file descriptor and closes it when done, unless it was released.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }
  // Hands the descriptor over, for a close whose outcome counts.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

struct ImageFile {
  OwnedDescriptor descriptor;
};

// Reads `bytes` bytes at `offset` of the open image, tried again while a signal interrupts a
// read; false when a read fails or the image ends before them.
bool read_image_at(int descriptor, std::uint64_t offset, std::byte* into, std::uint32_t bytes);

}  // namespace vandrisk
