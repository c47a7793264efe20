#pragma once

#include "label_list.h"

namespace kestrolm {

enum class SymbolFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// Creates (or empties) the file at `path` and writes every line of `list`, each ending in CR LF.
// A path that names where standard output goes, or a file another run is writing, is a file
// that cannot be created; a symbol file that could not be written whole is not left behind,
// unless it is the map at `map_path` rewritten in place (create_output).
SymbolFileStatus write_symbol_file(const char* path, const char* map_path, const LabelList& list);

}  // namespace kestrolm
