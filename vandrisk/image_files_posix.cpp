// The upper halves read one bank after the other: the POSIX build's part of the image files
// (macOS, the BSDs, and Linux when the POSIX build is chosen), beside the calls of
// image_descriptor.cpp that it shares with Linux.
#include "bank_image.h"
#include "image_descriptor.h"

namespace vandrisk {

bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  return gather_upper_halves(image_bytes, all_banks(image_bytes), rom,
                             [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                               return read_image_at(image.descriptor.get(), offset, into, bytes);
                             });
}

}  // namespace vandrisk
