// The ROM file as the POSIX build writes it, which asks for nothing more.
#include "file_space.h"

namespace vandrisk {

// POSIX has no way to reserve space that leaves the length alone: the write simply allocates it.
void reserve_file_space(int, std::uint64_t) {}

}  // namespace vandrisk
