#include "conversion_run.h"

#include <cstdio>
#include <memory>

#include "console.h"
#include "image_file.h"
#include "messages.h"
#include "rom_file.h"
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
  if (argc < kRequiredArgumentCount) return fail_with(kUsage);
  const char* const image_path = argv[1];
  const char* const rom_path = argv[2];

  Rom rom;
  switch (read_image_file(image_path, rom)) {
    case ImageReadStatus::Read: break;
    case ImageReadStatus::CannotOpen: return fail_with(kCannotOpenImage);
    case ImageReadStatus::CannotRead: return fail_with(kCannotReadImage);
    case ImageReadStatus::TooLarge: return fail_with(kImageTooLarge);
    case ImageReadStatus::OutOfMemory: return fail_with(kOutOfMemory);
  }

  // The image is closed before the ROM is created, so both may be the same file.
  switch (write_rom_file(rom_path, {rom.memory.get(), rom.bytes})) {
    case RomFileStatus::Written: break;
    case RomFileStatus::CannotCreate: return fail_with(kCannotCreateRom);
    case RomFileStatus::CannotWrite: return fail_with(kCannotWriteRom);
    case RomFileStatus::OutOfMemory: return fail_with(kOutOfMemory);
  }
  rom.memory.reset();

  std::printf(kReportFormat, static_cast<int>(rom.bytes), static_cast<int>(rom.banks));
  // The files are written; the run is complete only if its console lines were delivered too.
  return console_delivered() ? kSuccessStatus : kFailureStatus;
}

}  // namespace vandrisk
