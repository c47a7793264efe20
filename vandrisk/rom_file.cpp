// Writing the ROM file, the same on every platform through the calls of system.h.
#include "rom_file.h"

#include <utility>

#include "system.h"

namespace vandrisk {

RomFileStatus write_rom_file(const char* path, std::span<const std::byte> rom) {
  OutputHandle file;
  switch (create_output(path, file)) {
    case OutputOpening::Opened: break;
    case OutputOpening::CannotCreate: return RomFileStatus::CannotCreate;
    case OutputOpening::OutOfMemory: return RomFileStatus::OutOfMemory;
  }
  const bool written = reserve_output_space(*file, rom.size()) && write_output(*file, rom.data(), rom.size());
  // Closing can still report a failed write; the file is closed either way.
  return close_output(std::move(file), written) ? RomFileStatus::Written : RomFileStatus::CannotWrite;
}

}  // namespace vandrisk
