#pragma once

// The ROM's memory, Vandrisk's own call to the system, each platform's in a file of its own that
// vandrisk/CMakeLists.txt chooses: rom_memory_linux.cpp (huge pages mapped whole) or
// rom_memory_portable.cpp (zero-filled memory from the C allocator).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vandrisk {

// Memory for the ROM buffer, all bytes 0x00. Where the system offers it, the buffer is backed
// by huge pages, so reading a ROM of hundreds of MiB into it costs a few hundred page faults
// instead of tens of thousands.
inline constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

struct RomMemoryRelease {
  std::size_t bytes = 0;
  void operator()(std::byte* memory) const;
};
using RomMemory = std::unique_ptr<std::byte[], RomMemoryRelease>;

// A zero-filled buffer of `bytes` bytes (at least one), or no memory when there is none.
RomMemory allocate_rom_memory(std::uint32_t bytes);

}  // namespace vandrisk
