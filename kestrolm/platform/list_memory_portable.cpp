// The label list's memory where Linux's calls are not (the POSIX build, Windows): plain memory
// from the C allocator, chunk by chunk.
#include "list_memory.h"

#include <cstdlib>

namespace kestrolm {

// Nothing reserves address space here: chunks are allocated one by one.
struct ChunkArena {};

void ChunkArenaRelease::operator()(ChunkArena*) const {}

OwnedChunkArena reserve_chunk_arena(std::size_t) { return {}; }

ChunkMemory chunk_memory(ChunkArena*, std::size_t bytes) { return ChunkMemory(static_cast<char*>(std::malloc(bytes))); }

}  // namespace kestrolm
