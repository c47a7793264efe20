// The image and the ROM through the standard C streams, on Windows. The C runtime's own calls
// say what the open file is and take its length with 64-bit positions, so that an image beyond
// 2 GiB is measured, and refused, truly. The paths are UTF-8 (main_windows.cpp); the files are
// opened by their UTF-16 names, so that a name in any script is the file meant.
#include <sys/stat.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>

#include "bank_image.h"
#include "image_files.h"
#include "wide_text.h"

namespace vandrisk {

namespace {

// Room for the shortest modes' UTF-16: "rb", "wb" and their NUL.
constexpr std::size_t kModeUnits = 4;

// std::fopen(path, mode) for the UTF-8 path's UTF-16 name; null when it cannot be opened. A path
// that Windows could not have given is a file that cannot be opened.
std::FILE* open_file(const char* path, const char* mode) {
  std::array<wchar_t, kWidePathUnits> name;
  std::array<wchar_t, kModeUnits> wide_mode;
  // A path that Windows could not have given is a file that cannot be opened.
  if (!put_utf16(std::string_view(path), std::span<wchar_t>(name)) ||
      !put_utf16(std::string_view(mode), std::span<wchar_t>(wide_mode))) {
    return nullptr;
  }
  // A path whose full form reaches MAX_PATH is opened by its \\?\ form, which Windows takes
  // whether or not long paths are enabled; a shorter one as it is given.
  std::array<wchar_t, kWidePathUnits> full;
  const DWORD full_units = GetFullPathNameW(name.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (full_units >= kUsualPathUnits && full_units < full.size() &&
      !put_long_path_form(std::wstring_view(full.data(), full_units), std::span<wchar_t>(name))) {
    return nullptr;
  }
  return _wfopen(name.data(), wide_mode.data());
}

}  // namespace

struct ImageFile {
  std::FILE* stream = nullptr;
};

void ImageFileClose::operator()(ImageFile* image) const {
  std::fclose(image->stream);
  std::free(image);
}

ImageOpening open_image(const char* path, OpenImage& image) {
  // Opening a directory fails here, so a directory is an image that cannot be opened.
  std::FILE* const stream = open_file(path, "rb");
  if (stream == nullptr) return ImageOpening::CannotOpen;
  // From the C allocator, which reports running out of memory by its result.
  void* const place = std::malloc(sizeof(ImageFile));
  if (place == nullptr) {
    std::fclose(stream);
    return ImageOpening::OutOfMemory;
  }
  image.reset(::new (place) ImageFile{stream});
  return ImageOpening::Opened;
}

ImageKind image_kind(ImageFile& image) {
  struct _stat64 facts {};
  if (_fstat64(_fileno(image.stream), &facts) != 0) return ImageKind::Other;
  if ((facts.st_mode & _S_IFMT) == _S_IFREG) return ImageKind::RegularFile;
  return (facts.st_mode & _S_IFMT) == _S_IFDIR ? ImageKind::Directory : ImageKind::Other;
}

std::int64_t image_length(ImageFile& image) {
  if (_fseeki64(image.stream, 0, SEEK_END) != 0) return -1;
  const __int64 end = _ftelli64(image.stream);
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

bool read_upper_halves(ImageFile& image, std::uint32_t image_bytes, std::span<std::byte> rom) {
  return gather_upper_halves(image_bytes, all_banks(image_bytes), rom,
                             [&image](std::uint64_t offset, std::byte* into, std::uint32_t bytes) {
                               return _fseeki64(image.stream, static_cast<__int64>(offset), SEEK_SET) == 0 &&
                                      std::fread(into, 1, bytes, image.stream) == bytes;
                             });
}

RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom) {
  std::FILE* const out = open_file(path, "wb");
  if (out == nullptr) return RomFileStatus::CannotCreate;
  bool written = std::fwrite(rom.data(), 1, rom.size(), out) == rom.size();
  written = std::fflush(out) == 0 && written;
  // Closing can still report a failed write; the stream is gone either way.
  written = std::fclose(out) == 0 && written;
  return written ? RomFileStatus::Written : RomFileStatus::CannotWrite;
}

}  // namespace vandrisk
