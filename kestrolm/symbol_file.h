#pragma once

#include "label_list.h"

namespace kestrolm {

enum class SymbolFileStatus { Written, CannotCreate, CannotWrite, OutOfMemory };

// Writes every line of `list`, each ending in CR LF, as the file at `path`, which it replaces
// whole once written, or not at all (create_output). A path that names where standard output
// goes is a file that cannot be created.
SymbolFileStatus write_symbol_file(const char* path, const LabelList& list);

}  // namespace kestrolm
