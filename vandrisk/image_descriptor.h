#pragma once

// The image and the ROM file as file descriptors, on Linux and the other POSIX systems: what both
// builds share of image_files.h. How the upper halves are read and how the ROM's space is asked
// for are each build's own (image_files_linux.cpp, image_files_posix.cpp).
#include <cstddef>
#include <cstdint>
#include <span>

#include "image_files.h"

namespace vandrisk {

struct ImageFile {
  int descriptor = -1;
};

// Reads `bytes` bytes at `offset` of the open image, tried again while a signal interrupts a
// read; false when a read fails or the image ends before them.
bool read_image_at(int descriptor, std::uint64_t offset, std::byte* into, std::uint32_t bytes);

// The ROM file at `path`, created or emptied and open for writing; -1 when it cannot be.
int create_rom_descriptor(const char* path);

// Writes `rom` whole to the open ROM file and closes it; Written only when every write and the
// close succeeded.
RomFileStatus write_and_close_rom(int descriptor, std::span<const std::byte> rom);

}  // namespace vandrisk
