/*
 * Reserves the ROM file's blocks through Linux's fallocate, whose result is ignored.
 */
#include <fcntl.h>

#include "file_space.h"

namespace vandrisk {

void reserve_file_space(int descriptor, std::uint64_t bytes) {
  // fallocate rejects a length of zero.
  if (bytes > 0) fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

}  // namespace vandrisk
