#pragma once

#include <cstdint>

#include "label_list.h"
#include "system.h"

namespace kestrolm {

enum class SymbolFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// The symbol file written ahead, while the map is still read: its lines go, in order and as soon
// as they are known, into a new file beside the path (create_output_beside), which the path
// shows nothing of until write_symbol_file completes it once the map is read and closed. A run
// that is not written ahead (a device, a folder the run may not write, a platform that reads on
// one thread) writes the whole list then instead. Not completed, the new file is undone.
class SymbolFileAhead {
 public:
  explicit SymbolFileAhead(const char* path) : path_(path) {}

  // Starts the file with the lines that `list` holds now, readied for about `expected_bytes`
  // (reserve_output_space): false, nothing made, where it cannot be written ahead.
  bool start(const LabelList& list, std::uint64_t expected_bytes);

  // Writes the lines of `lines` behind those written so far, from one thread at a time. After a
  // failed write nothing more is written, and write_symbol_file reports it.
  void write(const LabelList& lines);

  // Gives up what was written ahead, the new file undone: write_symbol_file then writes the
  // whole list.
  void give_up() { output_.reset(); }

 private:
  friend SymbolFileStatus write_symbol_file(SymbolFileAhead& ahead, const LabelList& list);

  const char* path_;
  OutputHandle output_;
  bool written_ = true;
};

// Writes every line of `list`, each ending in CR LF, as the file at `path`, which it replaces
// whole once written, or not at all (create_output). A path that names where standard output
// goes is a file that cannot be created.
SymbolFileStatus write_symbol_file(const char* path, const LabelList& list);

// Writes the symbol file of `list` at the path `ahead` was made for: completes the file written ahead, whose
// lines are those of `list`, or where none was writes it whole as above.
SymbolFileStatus write_symbol_file(SymbolFileAhead& ahead, const LabelList& list);

}  // namespace kestrolm
