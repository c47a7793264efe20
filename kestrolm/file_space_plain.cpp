// Files as the standard library writes them, on the systems where the symbol file asks for
// nothing more (Windows and the POSIX build).
#include "file_space.h"

namespace kestrolm {

// The standard library has no way to reserve space: the writes simply allocate it.
void reserve_file_space(std::FILE*, std::uint64_t) {}

}  // namespace kestrolm
