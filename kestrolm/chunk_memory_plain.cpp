// Chunk memory as the standard library gives it, on the systems where the list asks for nothing
// more (Windows and the POSIX build): no huge pages, no arena.
#include <cstdlib>

#include "chunk_memory.h"

namespace kestrolm {

void ChunkMemoryRelease::operator()(char* bytes) const {
  if (owned) std::free(bytes);
}

// From the C allocator, which reports running out of memory by its result.
ChunkMemory allocate_chunk_memory(std::size_t bytes) { return ChunkMemory(static_cast<char*>(std::malloc(bytes))); }

// Reserving address space is not something the standard library can do: chunks are allocated
// one by one.
struct ChunkArena {};

void ChunkArenaRelease::operator()(ChunkArena*) const {}

OwnedChunkArena reserve_chunk_arena(std::size_t) { return {}; }

char* carve_huge_chunk(ChunkArena&) { return nullptr; }

}  // namespace kestrolm
