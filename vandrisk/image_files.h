#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vandrisk {

// The bank image, open for reading, and the ROM file, written whole. On Windows through the
// standard C streams, the C runtime giving the facts they lack (what a file is, a length
// beyond 2 GiB: image_files_windows.cpp); on Linux and the other POSIX systems through file
// descriptors (image_descriptor.cpp), which read each upper half with one call at its offset and
// write the ROM with as few calls as the system allows. Linux reads a large image with several
// readers at once (image_files_linux.cpp); the POSIX build reads with one (image_files_posix.cpp).
struct ImageFile;
struct ImageFileClose {
  void operator()(ImageFile* image) const;
};
using OpenImage = std::unique_ptr<ImageFile, ImageFileClose>;

enum class ImageOpening { Opened, CannotOpen, OutOfMemory };

// Opens the image at `path` for reading into `image`; `image` stays empty unless it was Opened.
// Opening never waits, not even for the writer of a named pipe.
ImageOpening open_image(const char* path, OpenImage& image);

enum class ImageKind { RegularFile, Directory, Other };

// What the open image is: only a regular file has a length that its end gives truly; a pipe or
// a device (Other) has none.
ImageKind image_kind(ImageFile& image);

// The image's length, the position of its end; -1 when its end cannot be found.
std::int64_t image_length(ImageFile& image);

// Reads the upper halves that an image of `image_bytes` bytes holds into `rom`, which is
// rom_size(padded_size(image_bytes)) bytes, all zero beforehand; false when a read came up short.
// One bank after the other; on Linux a large image is read by several readers at once, each
// filling its own range of banks.
bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom);

enum class RomFileStatus { Written, CannotCreate, CannotWrite };

// Creates (or empties) the file at `path` and writes `rom` to it, checking every write and the
// close. On Linux and the other POSIX systems a path that names where standard output goes is a
// file that cannot be created.
RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom);

}  // namespace vandrisk
