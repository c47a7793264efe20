#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "system.h"

namespace vandrisk {

// Reads the upper halves that an image of `image_bytes` bytes holds into `rom`, which is
// rom_size(padded_size(image_bytes)) bytes, all zero beforehand; false when a read failed or came
// up short. Each upper half is read with positioned reads at its offset; a large image is read
// by several readers at once where the run may use several processors (on Linux), each filling
// its own range of banks.
bool read_upper_halves(InputFile& image, std::uint32_t image_bytes, std::span<std::byte> rom);

enum class RomFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// Creates (or empties) the file at `path` and writes `rom` to it, checking every write and the
// close. A path that names where standard output goes, or a file another run is writing, is a
// file that cannot be created; a ROM file that could not be written whole is not left behind,
// unless it is the image at `image_path` rewritten in place (create_output).
RomFileStatus write_rom_file(const char* path, const char* image_path, std::span<const std::byte> rom);

}  // namespace vandrisk
