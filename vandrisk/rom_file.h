#pragma once

#include <cstddef>
#include <span>

namespace vandrisk {

enum class RomFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// Writes `rom` as the file at `path`, checking every write and the close, and replaces the file
// there whole once written, or not at all (create_output). A path that names where standard
// output goes is a file that cannot be created.
RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom);

}  // namespace vandrisk
