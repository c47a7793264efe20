#pragma once

#include "label_list.h"
#include "map_reader.h"
#include "symbol_file.h"
#include "system.h"

namespace kestrolm {

// Opens the map file at `path`, reads it as read_map_stream does and closes it. A directory is a
// map that cannot be opened. Where the platform reads it on several threads, the symbol file is
// written ahead (`ahead`) as the map is read.
MapReadStatus read_map_file(const char* path, LabelList& list, SymbolFileAhead& ahead);

// How the open map is read, in the file its platform takes: on Linux a large regular file in
// pieces on several threads, the symbol file written ahead (map_file_linux.cpp), elsewhere in
// one go (map_file_portable.cpp).
MapReadStatus read_open_map(InputFile& input, const InputFacts& facts, LabelList& list, SymbolFileAhead& ahead);
}  // namespace kestrolm
