// Twin: vandrisk/system_one_thread.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Kestrolm's one-thread calls to the system, where Linux has its own: on the POSIX build (macOS,
// the BSDs) and on Windows, one processor, the jobs in turn on this thread, plain memory.
#include <cstdlib>

#include "system.h"

namespace kestrolm {

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

// Kestrolm only: the label list's memory.
void ChunkMemoryRelease::operator()(char* bytes) const {
  if (owned) std::free(bytes);
}

ChunkMemory allocate_chunk_memory(std::size_t bytes) { return ChunkMemory(static_cast<char*>(std::malloc(bytes))); }

// Nothing reserves address space here: chunks are allocated one by one.
struct ChunkArena {};

void ChunkArenaRelease::operator()(ChunkArena*) const {}

OwnedChunkArena reserve_chunk_arena(std::size_t) { return {}; }

char* carve_huge_chunk(ChunkArena&) { return nullptr; }
// End of what only Kestrolm has.

}  // namespace kestrolm
