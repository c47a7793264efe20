#pragma once

#include <cstddef>
#include <memory>

namespace kestrolm {

// Memory for the storage chunks of the label list. Where the system offers it, a chunk is
// backed by huge pages, so that filling a list of tens of MiB costs a handful of page faults
// instead of thousands.
struct ChunkMemoryRelease {
  void operator()(char* bytes) const;
};
using ChunkMemory = std::unique_ptr<char[], ChunkMemoryRelease>;

// A chunk of at least `bytes` bytes, or no memory when there is none.
ChunkMemory allocate_chunk_memory(std::size_t bytes);

}  // namespace kestrolm
