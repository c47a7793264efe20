#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kestrolm {

// The first line of every symbol file.
inline constexpr std::string_view kHeaderLine = "[labels]\n";

// The lines of the symbol file, in order. Each line ends in its one LF.
//
// Lines are stored back to back in fixed-size chunks, never split across two, so a list of a
// million lines costs little more than its text: no per-line heap string and no offset table.
// Growing never copies what is already stored, so memory stays close to the text's size.
class LabelList {
 public:
  // Stores a copy of `line` at the end. Returns false, leaving the list unchanged, when memory
  // runs out.
  bool append(std::string_view line);

  std::size_t count() const { return count_; }

  // The line at `position`, 0 <= position < count().
  std::string_view line(std::size_t position) const;

  // The stored text as stretches of whole lines, in order: chunk 0, 1, ... chunk_count() - 1.
  std::size_t chunk_count() const { return chunks_.size(); }
  std::string_view chunk(std::size_t index) const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t first_line = 0;  // position of the chunk's first line in the list
  };

  std::vector<Chunk> chunks_;
  std::size_t count_ = 0;
};

// Copies `lines` to `out` with every LF written as CR LF; returns the bytes written. `out` must
// hold 2 * lines.size() bytes.
std::size_t expand_line_ends(std::string_view lines, char* out);

enum class SymbolFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// Creates (or empties) the file at `path` and writes every line of `list`, each ending in CR LF.
// OutOfMemory comes before the file is touched.
SymbolFileStatus write_symbol_file(const char* path, const LabelList& list);

}  // namespace kestrolm
