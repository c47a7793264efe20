#pragma once

#include <cstddef>
#include <cstdint>

#include "rom_memory.h"
#include "system.h"

namespace vandrisk {

enum class ImageReadStatus { Read, CannotOpen, CannotRead, TooLarge, OutOfMemory };

// The ROM made of an image: its memory, zero-filled and then filled with the upper halves, its
// size in bytes and its number of banks.
struct Rom {
  RomMemory memory;
  std::uint32_t bytes = 0;
  std::uint32_t banks = 0;
};

// Opens the bank image at `path` and takes its length (a pipe or a device has none: it cannot
// be read; one of more than kMaxImageBytes is too large), then allocates the ROM's memory into
// `rom` and reads every upper half the image holds into it; the image is closed on return. A
// large image is read by several readers at once where the run may use several processors (on
// Linux), each filling its own range of banks, with positioned reads.
ImageReadStatus read_image_file(const char* path, Rom& rom);

}  // namespace vandrisk
