#pragma once

// The label list's memory, Kestrolm's own calls to the system, each platform's in a file of its
// own that kestrolm/CMakeLists.txt chooses: list_memory_linux.cpp (huge pages carved from one
// arena, and one heap shared by the reading threads) or list_memory_one_thread.cpp (plain memory,
// one thread).
#include <cstddef>
#include <memory>

namespace kestrolm {

// Memory for the storage chunks of the label list. Where the system offers it, a chunk is
// backed by huge pages, so that filling a list of tens of MiB costs a handful of page faults
// instead of thousands.
inline constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

struct ChunkMemoryRelease {
  bool owned = true;  // false for a chunk carved from an arena, which the arena releases
  void operator()(char* bytes) const;
};
using ChunkMemory = std::unique_ptr<char[], ChunkMemoryRelease>;

// A chunk of at least `bytes` bytes, or no memory when there is none.
ChunkMemory allocate_chunk_memory(std::size_t bytes);

// Address space reserved at once for the huge-page chunks of a list and of the lists that share
// it, which are then carved from it one after the other: one call to the system for all of them
// instead of a few for each, calls that would hold up the page faults of other threads. Where
// the system reserves no address space (or no arena could be had), there is none.
struct ChunkArena;
struct ChunkArenaRelease {
  void operator()(ChunkArena* arena) const;
};
using OwnedChunkArena = std::unique_ptr<ChunkArena, ChunkArenaRelease>;

// An arena for about `bytes` bytes of huge-page chunks, or none (also when `bytes` is less than
// one huge page).
OwnedChunkArena reserve_chunk_arena(std::size_t bytes);

// A huge-page chunk carved from `arena`, or nullptr when the arena is used up. Safe to call from
// several threads at once.
char* carve_huge_chunk(ChunkArena& arena);

// Makes the process's heap one for all threads, before a reading on several threads starts: each
// thread allocates a few large blocks, and a heap of its own for each would cost more in setting
// it up (calls that hold up the others' page faults) than they could ever save.
void share_one_heap_among_threads();

}  // namespace kestrolm
