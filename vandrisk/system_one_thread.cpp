// Twin: kestrolm/system_one_thread.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's one-thread calls to the system, where Linux has its own: on the POSIX build (macOS,
// the BSDs) and on Windows, one processor, the jobs in turn on this thread, plain memory.
#include <cstdlib>

#include "system.h"

namespace vandrisk {

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

// Vandrisk only: the ROM's memory.
void RomMemoryRelease::operator()(std::byte* memory) const { std::free(memory); }

RomMemory allocate_rom_memory(std::uint32_t bytes) {
  // Zero-filled by calloc; calloc(0) may give no pointer at all, so one byte keeps "no memory"
  // unambiguous.
  return RomMemory(static_cast<std::byte*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), RomMemoryRelease{bytes});
}
// End of what only Vandrisk has.

}  // namespace vandrisk
