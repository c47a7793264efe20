/*
 * Preallocates blocks with fallocate, skipping a zero length, which it rejects.
 */
#include <fcntl.h>

#include "file_space.h"

namespace kestrolm {

void reserve_file_space(std::FILE* file, std::uint64_t bytes) {
  if (bytes > 0) fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

}  // namespace kestrolm
