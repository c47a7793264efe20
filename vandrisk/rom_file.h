#pragma once

#include <cstddef>
#include <span>

namespace vandrisk {

enum class RomFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// Creates (or empties) the file at `path` and writes `rom` to it, checking every write and the
// close. A path that names where standard output goes, or a file another run is writing, is a
// file that cannot be created; a ROM file that could not be written whole is not left behind,
// unless it is the image at `image_path` rewritten in place (create_output).
RomFileStatus write_rom_file(const char* path, const char* image_path, std::span<const std::byte> rom);

}  // namespace vandrisk
