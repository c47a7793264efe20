#pragma once

#include <cstdint>
#include <cstdio>

namespace kestrolm {

// Reserves `bytes` bytes of disk space for the file just opened as `file`, leaving its length
// as it is. A file that was emptied and is then filled with reserved blocks does not make
// closing it allocate every block and start writing them out. Only a hint: where the system
// cannot reserve space, nothing happens, and the writes report their own failures.
void reserve_file_space(std::FILE* file, std::uint64_t bytes);

}  // namespace kestrolm
