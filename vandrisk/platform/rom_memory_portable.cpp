// The ROM's memory where Linux's calls are not (the POSIX build, Windows): zero-filled memory from
// the C allocator.
#include "rom_memory.h"

#include <cstdlib>

namespace vandrisk {

void RomMemoryRelease::operator()(std::byte* memory) const { std::free(memory); }

RomMemory allocate_rom_memory(std::uint32_t bytes) {
  // Zero-filled by calloc; calloc(0) may give no pointer at all, so one byte keeps "no memory"
  // unambiguous.
  return RomMemory(static_cast<std::byte*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), RomMemoryRelease{bytes});
}

}  // namespace vandrisk
