#include "file_space.h"

namespace kestrolm {

// The standard library has no way to reserve space: the writes simply allocate it.
void reserve_file_space(std::FILE*, std::uint64_t) {}

}  // namespace kestrolm
