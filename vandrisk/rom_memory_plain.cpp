// ROM memory as the standard library gives it, on the systems where the buffer asks for nothing
// more (Windows and the POSIX build): zero-filled by calloc, no huge pages.
#include <cstdlib>

#include "rom_memory.h"

namespace vandrisk {

void RomMemoryRelease::operator()(std::byte* memory) const { std::free(memory); }

RomMemory allocate_rom_memory(std::uint32_t bytes) {
  // calloc(0) may give no pointer at all; one byte keeps "no memory" unambiguous.
  return RomMemory(static_cast<std::byte*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), RomMemoryRelease{bytes});
}

}  // namespace vandrisk
