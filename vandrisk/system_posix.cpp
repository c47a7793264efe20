// Vandrisk's calls to the system on macOS, the BSDs and the other POSIX systems (and on Linux
// when the POSIX build is chosen): only what POSIX.1-2008 names. File descriptors as on Linux
// (system_descriptors.h); one thread, plain memory, no reserving of disk space.
#include <cstdlib>

#include "system_descriptors.h"

namespace vandrisk {

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

void RomMemoryRelease::operator()(std::byte* memory) const { std::free(memory); }

RomMemory allocate_rom_memory(std::uint32_t bytes) {
  // Zero-filled by calloc; calloc(0) may give no pointer at all, so one byte keeps "no memory"
  // unambiguous.
  return RomMemory(static_cast<std::byte*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), RomMemoryRelease{bytes});
}

// The process's lock: the input, the one other descriptor of the same file (in place), is closed
// before the output is opened, so nothing drops it.
WriteLock lock_for_writing(int descriptor) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(descriptor, F_SETLK, &whole) == 0) return WriteLock::Taken;
  return errno == EAGAIN || errno == EACCES ? WriteLock::HeldByAnother : WriteLock::NotKept;
}

// POSIX has no way to reserve space that leaves the length alone: the writes allocate it.
void reserve_output_space(OutputFile&, std::uint64_t) {}

}  // namespace vandrisk
