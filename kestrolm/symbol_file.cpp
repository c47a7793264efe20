// Writing the symbol file, the same on every platform through the calls of system.h.
#include "symbol_file.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace kestrolm {

namespace {

// Writes the lines of `list` to `file`, chunk after chunk: they are large and whole, and each
// goes to the file in a write of its own.
bool write_lines(OutputFile& file, const LabelList& list) {
  bool written = true;
  for (std::size_t index = 0; written && index < list.chunk_count(); ++index) {
    const std::string_view bytes = list.chunk(index);
    written = write_output(file, bytes.data(), bytes.size());
  }
  return written;
}

}  // namespace

bool SymbolFileAhead::start(const LabelList& list, std::uint64_t expected_bytes) {
  if (!create_output_beside(path_, output_)) return false;
  written_ = reserve_output_space(*output_, expected_bytes) && write_lines(*output_, list);
  return true;
}

void SymbolFileAhead::write(const LabelList& lines) {
  if (written_) written_ = write_lines(*output_, lines);
}

SymbolFileStatus write_symbol_file(const char* path, const LabelList& list) {
  OutputHandle file;
  switch (create_output(path, file)) {
    case OutputOpening::Opened: break;
    case OutputOpening::CannotCreate: return SymbolFileStatus::CannotCreate;
    case OutputOpening::OutOfMemory: return SymbolFileStatus::OutOfMemory;
  }
  std::uint64_t file_bytes = 0;
  for (std::size_t index = 0; index < list.chunk_count(); ++index) file_bytes += list.chunk(index).size();
  const bool written = reserve_output_space(*file, file_bytes) && write_lines(*file, list);
  // Closing can still report a failed write; the file is closed either way.
  return close_output(std::move(file), written) ? SymbolFileStatus::Written : SymbolFileStatus::CannotWrite;
}

SymbolFileStatus write_symbol_file(SymbolFileAhead& ahead, const LabelList& list) {
  if (!ahead.output_) return write_symbol_file(ahead.path_, list);
  return close_output(std::move(ahead.output_), ahead.written_) ? SymbolFileStatus::Written
                                                                : SymbolFileStatus::CannotWrite;
}

}  // namespace kestrolm
