// Writing the symbol file, the same on every platform through the calls of system.h.
#include "symbol_file.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "system.h"

namespace kestrolm {

SymbolFileStatus write_symbol_file(const char* path, const LabelList& list) {
  OutputHandle file;
  switch (create_output(path, file)) {
    case OutputOpening::Opened: break;
    case OutputOpening::CannotCreate: return SymbolFileStatus::CannotCreate;
    case OutputOpening::OutOfMemory: return SymbolFileStatus::OutOfMemory;
  }
  std::uint64_t file_bytes = 0;
  for (std::size_t index = 0; index < list.chunk_count(); ++index) file_bytes += list.chunk(index).size();
  // The chunks are large and whole: each goes to the file in a write of its own.
  bool written = reserve_output_space(*file, file_bytes);
  for (std::size_t index = 0; written && index < list.chunk_count(); ++index) {
    const std::string_view bytes = list.chunk(index);
    written = write_output(*file, bytes.data(), bytes.size());
  }
  // Closing can still report a failed write; the file is closed either way.
  return close_output(std::move(file), written) ? SymbolFileStatus::Written : SymbolFileStatus::CannotWrite;
}

}  // namespace kestrolm
