/*
 * Takes chunks from non-throwing array new, so exhaustion gives null; delete[] must match.
 */
#include <new>

#include "chunk_memory.h"

namespace kestrolm {

void ChunkMemoryRelease::operator()(char* bytes) const { delete[] bytes; }

ChunkMemory allocate_chunk_memory(std::size_t bytes) { return ChunkMemory(new (std::nothrow) char[bytes]); }

}  // namespace kestrolm
