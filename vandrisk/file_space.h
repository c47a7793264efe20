#pragma once

#include <cstdint>

namespace vandrisk {

// Reserves `bytes` bytes of disk space for the ROM file just opened as `descriptor`, leaving its
// length as it is. The write then fills blocks that already exist, and closing a file that was
// just emptied does not have to allocate them all and start writing them out before it returns.
// Only a hint: where the system cannot reserve space (a device, a file system without it, the
// POSIX build), nothing happens, and the write reports its own failure.
void reserve_file_space(int descriptor, std::uint64_t bytes);

}  // namespace vandrisk
