#pragma once

// The label list's memory, Kestrolm's own calls to the system, each platform's in a file of its
// own that kestrolm/CMakeLists.txt chooses: list_memory_linux.cpp (huge pages carved from one
// arena) or list_memory_portable.cpp (plain memory).
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kestrolm {

// Memory for the storage chunks of the label list. Where the system offers it, a chunk is
// backed by huge pages, so that filling a list of tens of MiB costs a handful of page faults
// instead of thousands.
inline constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

struct ChunkMemoryRelease {
  bool owned = true;  // false for a chunk carved from an arena, which the arena releases
  void operator()(char* bytes) const {
    if (owned) std::free(bytes);
  }
};
using ChunkMemory = std::unique_ptr<char[], ChunkMemoryRelease>;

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

// A chunk of at least `bytes` bytes, or no memory when there is none: carved from `arena` (none
// when nullptr) where it is one huge page and the arena has one left, else allocated. Safe to
// call from several threads at once.
ChunkMemory chunk_memory(ChunkArena* arena, std::size_t bytes);

}  // namespace kestrolm
