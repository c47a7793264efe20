// Chunk memory as the standard library gives it, on the systems where the list asks for nothing
// more (Windows and the POSIX build): no huge pages, no arena.
#include <new>

#include "chunk_memory.h"

namespace kestrolm {

void ChunkMemoryRelease::operator()(char* bytes) const {
  if (owned) delete[] bytes;
}

ChunkMemory allocate_chunk_memory(std::size_t bytes) { return ChunkMemory(new (std::nothrow) char[bytes]); }

// Reserving address space is not something the standard library can do: chunks are allocated
// one by one.
struct ChunkArena {};

void ChunkArenaRelease::operator()(ChunkArena* arena) const { delete arena; }

OwnedChunkArena reserve_chunk_arena(std::size_t) { return {}; }

char* carve_huge_chunk(ChunkArena&) { return nullptr; }

}  // namespace kestrolm
