// Kestrolm's calls to the system on macOS, the BSDs and the other POSIX systems (and on Linux
// when the POSIX build is chosen): only what POSIX.1-2008 names. File descriptors as on Linux
// (system_descriptors.h); one thread, plain memory, no reserving of disk space.
#include <cstdlib>

#include "system_descriptors.h"

namespace kestrolm {

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

void ChunkMemoryRelease::operator()(char* bytes) const {
  if (owned) std::free(bytes);
}

// From the C allocator, which reports running out of memory by its result.
ChunkMemory allocate_chunk_memory(std::size_t bytes) { return ChunkMemory(static_cast<char*>(std::malloc(bytes))); }

// POSIX reserves no address space: chunks are allocated one by one.
struct ChunkArena {};

void ChunkArenaRelease::operator()(ChunkArena*) const {}

OwnedChunkArena reserve_chunk_arena(std::size_t) { return {}; }

char* carve_huge_chunk(ChunkArena&) { return nullptr; }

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

}  // namespace kestrolm
