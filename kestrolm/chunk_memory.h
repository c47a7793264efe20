#pragma once

#include <cstddef>
#include <memory>

namespace kestrolm {

// Memory for the storage chunks of the label list. Where the system offers it, a chunk is
// backed by huge pages, so that filling a list of tens of MiB costs a handful of page faults
// instead of thousands.
struct ChunkMemoryRelease {
  bool owned = true;  // false for a chunk carved from an arena, which the arena releases
  void operator()(char* bytes) const;
};
using ChunkMemory = std::unique_ptr<char[], ChunkMemoryRelease>;

// A chunk of at least `bytes` bytes, or no memory when there is none.
ChunkMemory allocate_chunk_memory(std::size_t bytes);

// The size of a huge page: chunks of this size are backed by one each where the system can.
inline constexpr std::size_t kHugeChunkBytes = 2 * 1024 * 1024;

// Address space reserved at once for the huge chunks of a list and of the lists that share it,
// which are then carved from it one after the other: one call to the system for all of them
// instead of a few for each, calls that would hold up the page faults of other threads. Where
// the system reserves no address space (or no arena could be had), there is none.
struct ChunkArena;
struct ChunkArenaRelease {
  void operator()(ChunkArena* arena) const;
};
using OwnedChunkArena = std::unique_ptr<ChunkArena, ChunkArenaRelease>;

// An arena for about `bytes` bytes of huge chunks, or none (also when `bytes` is less than one).
OwnedChunkArena reserve_chunk_arena(std::size_t bytes);

// A huge chunk carved from `arena`, or nullptr when the arena is used up. Safe to call from
// several threads at once.
char* carve_huge_chunk(ChunkArena& arena);

}  // namespace kestrolm
