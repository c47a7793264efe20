/*
 * Reads the image and writes the ROM with standard file streams alone. The open image has a single
 * read position, so one pass over all banks does the reading, seeking before each upper half.
 */
#include <fstream>

#include "bank_image.h"
#include "image_files.h"

namespace vandrisk {

struct ImageFile {
  std::ifstream stream;
};

void ImageFileClose::operator()(ImageFile* image) const { delete image; }

OpenImage open_image(const char* path) {
  OpenImage image(new ImageFile{std::ifstream(path, std::ios::binary)});
  // A file that did not open is reported as an empty handle.
  if (!image->stream.is_open()) image.reset();
  return image;
}

std::int64_t image_length(ImageFile& image) {
  image.stream.seekg(0, std::ios::end);
  const std::streamoff end = image.stream.tellg();
  // A failed seek leaves the stream in a failed state, which becomes -1 here.
  return image.stream && end >= 0 ? static_cast<std::int64_t>(end) : -1;
}

bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  return gather_upper_halves(image_bytes, all_banks(image_bytes), rom,
                             [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                               image.stream.seekg(static_cast<std::streamoff>(offset));
                               image.stream.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(bytes));
                               // After a failed seek nothing is read, so this count catches that
                               // as well as a short read.
                               return image.stream.gcount() == static_cast<std::streamsize>(bytes);
                             });
}

RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return RomFileStatus::CannotCreate;
  out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  out.close();
  // Tested after the close, which flushes buffered bytes and can still fail.
  return out ? RomFileStatus::Written : RomFileStatus::CannotWrite;
}

}  // namespace vandrisk
