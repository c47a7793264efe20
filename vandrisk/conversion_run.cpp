#include "conversion_run.h"

#include <cstdio>
#include <memory>

#include "bank_image.h"
#include "console.h"
#include "image_files.h"
#include "messages.h"
#include "system.h"

namespace vandrisk {

namespace {

// Command line: Vandrisk IMAGE ROM; anything after the ROM path is ignored.
constexpr int kRequiredArgumentCount = 3;

}  // namespace

int convert_bank_image(int argc, const char* const* argv) {
  prepare_process();
  std::fputs(kBanner, stdout);
  // No arguments at all: the start-up could not have them (on Windows, no memory for their UTF-8).
  if (argv == nullptr) return fail_with(kOutOfMemory);
  if (argc < kRequiredArgumentCount) print_usage_and_exit();
  const char* const image_path = argv[1];
  const char* const rom_path = argv[2];

  OpenInput image;
  InputFacts facts;
  switch (open_input(image_path, image, facts)) {
    case InputOpening::Opened: break;
    case InputOpening::CannotOpen: return fail_with(kCannotOpenImage);
    case InputOpening::OutOfMemory: return fail_with(kOutOfMemory);
  }
  // Only a regular file has a length to take: a pipe or a device has none.
  if (!facts.regular || facts.end < 0) return fail_with(kCannotReadImage);
  const std::int64_t end = facts.end;
  if (static_cast<std::uint64_t>(end) > kMaxImageBytes) return fail_with(kImageTooLarge);

  const auto image_bytes = static_cast<std::uint32_t>(end);
  const std::uint32_t padded = padded_size(image_bytes);
  const std::uint32_t size = rom_size(padded);
  // Zero-filled, so the zero fill of a partial last bank is already in place.
  RomMemory rom = allocate_rom_memory(size);
  if (!rom) return fail_with(kOutOfMemory);

  const bool complete = read_upper_halves(*image, image_bytes, {rom.get(), size});
  image.reset();
  if (!complete) return fail_with(kCannotReadImage);

  // The image is closed before the ROM is created, so both may be the same file.
  switch (write_rom_file(rom_path, image_path, {rom.get(), size})) {
    case RomFileStatus::Written: break;
    case RomFileStatus::CannotCreate: return fail_with(kCannotCreateRom);
    case RomFileStatus::CannotWrite: return fail_with(kCannotWriteRom);
    case RomFileStatus::OutOfMemory: return fail_with(kOutOfMemory);
  }
  rom.reset();

  std::printf(kReportFormat, static_cast<int>(size), static_cast<int>(bank_count(padded)));
  // The files are written; the run is complete only if its console lines were delivered too.
  return console_delivered() ? kSuccessStatus : kFailureStatus;
}

}  // namespace vandrisk
