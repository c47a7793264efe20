// The label list's memory on Linux: huge pages carved from one arena, or allocated chunk by chunk.
#include "list_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kestrolm {

namespace {

std::size_t round_up_to_huge_pages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

// Address space only, MAP_NORESERVE: a huge page is taken from the system when a chunk carved
// from it is first written, and the part no chunk reached costs nothing.
struct ChunkArena {
  char* mapping = nullptr;
  std::size_t mapped = 0;
  char* first = nullptr;  // the first huge-page boundary in the mapping
  std::size_t chunks = 0;
  std::atomic<std::size_t> carved{0};
};

void ChunkArenaRelease::operator()(ChunkArena* arena) const {
  munmap(arena->mapping, arena->mapped);
  arena->~ChunkArena();
  std::free(arena);
}

OwnedChunkArena reserve_chunk_arena(std::size_t bytes) {
  // Lines of less than a huge page go in a smaller chunk, which is plain memory.
  if (bytes < kHugePageBytes) return {};
  const std::size_t chunks = round_up_to_huge_pages(bytes) / kHugePageBytes;
  void* const place = std::malloc(sizeof(ChunkArena));
  if (place == nullptr) return {};
  const std::size_t mapped = (chunks + 1) * kHugePageBytes;  // room to start on a boundary
  void* const start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) {
    std::free(place);
    return {};
  }
  OwnedChunkArena arena(::new (place) ChunkArena);
  arena->mapping = static_cast<char*>(start);
  arena->mapped = mapped;
  arena->first = arena->mapping +
                 (kHugePageBytes - reinterpret_cast<std::uintptr_t>(arena->mapping) % kHugePageBytes) % kHugePageBytes;
  arena->chunks = chunks;
  // Only a hint: without huge pages the chunks work the same, page by page.
  madvise(arena->first, chunks * kHugePageBytes, MADV_HUGEPAGE);
  return arena;
}

ChunkMemory chunk_memory(ChunkArena* arena, std::size_t bytes) {
  if (arena != nullptr && bytes == kHugePageBytes) {
    const std::size_t chunk = arena->carved.fetch_add(1, std::memory_order_relaxed);
    if (chunk < arena->chunks) return ChunkMemory(arena->first + chunk * kHugePageBytes, ChunkMemoryRelease{false});
  }
  // A chunk smaller than a huge page is plain memory.
  if (bytes < kHugePageBytes) return ChunkMemory(static_cast<char*>(std::malloc(bytes)));
  const std::size_t rounded = round_up_to_huge_pages(bytes);
  ChunkMemory memory(static_cast<char*>(std::aligned_alloc(kHugePageBytes, rounded)));
  // Only a hint: without huge pages the chunk works the same, page by page.
  if (memory) madvise(memory.get(), rounded, MADV_HUGEPAGE);
  return memory;
}

}  // namespace kestrolm
