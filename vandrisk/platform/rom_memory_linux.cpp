// The ROM's memory on Linux: huge pages mapped whole.
#include "rom_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vandrisk {

void RomMemoryRelease::operator()(std::byte* memory) const { munmap(memory, bytes); }

RomMemory allocate_rom_memory(std::uint32_t bytes) {
  // Anonymous memory is zero-filled by the system, page by page as it is first touched; pages
  // past the image that only the final write reads are never filled at all.
  // At least one huge page, so that even an empty ROM has memory of its own.
  const std::size_t rounded =
      bytes == 0 ? kHugePageBytes : (std::size_t{bytes} + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::size_t mapped = rounded + kHugePageBytes;
  void* const start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return RomMemory(nullptr, RomMemoryRelease{});
  // Keep the huge-page-aligned part only, so that all of it can be huge pages.
  auto* const first = static_cast<std::byte*>(start);
  const std::size_t lead = (kHugePageBytes - reinterpret_cast<std::uintptr_t>(first) % kHugePageBytes) % kHugePageBytes;
  if (lead != 0) munmap(first, lead);
  if (mapped - lead > rounded) munmap(first + lead + rounded, mapped - lead - rounded);
  std::byte* const aligned = first + lead;
  // Only a hint: without huge pages the buffer works the same, page by page.
  madvise(aligned, rounded, MADV_HUGEPAGE);
  return RomMemory(aligned, RomMemoryRelease{rounded});
}

}  // namespace vandrisk
