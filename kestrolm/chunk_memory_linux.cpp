#include <sys/mman.h>

#include <cstdlib>

#include "chunk_memory.h"

namespace kestrolm {

namespace {

// Transparent huge pages come in 2 MiB, aligned to their size.
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

}  // namespace

void ChunkMemoryRelease::operator()(char* bytes) const { std::free(bytes); }

ChunkMemory allocate_chunk_memory(std::size_t bytes) {
  // A chunk smaller than a huge page is plain memory.
  if (bytes < kHugePageBytes) return ChunkMemory(static_cast<char*>(std::malloc(bytes)));
  const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  ChunkMemory memory(static_cast<char*>(std::aligned_alloc(kHugePageBytes, rounded)));
  // Only a hint: without huge pages the chunk works the same, page by page.
  if (memory) madvise(memory.get(), rounded, MADV_HUGEPAGE);
  return memory;
}

}  // namespace kestrolm
