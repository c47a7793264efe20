#pragma once

#include "label_list.h"
#include "map_reader.h"
#include "system.h"

namespace kestrolm {

// Opens the map file at `path`, reads it as read_map_stream does and closes it. A directory is a
// map that cannot be opened.
MapReadStatus read_map_file(const char* path, LabelList& list);

// How the open map is read, in the file its platform takes: on Linux a large regular file in
// pieces on several threads (map_file_linux.cpp), elsewhere in one go (map_file_portable.cpp).
MapReadStatus read_open_map(InputFile& input, const InputFacts& facts, LabelList& list);
}  // namespace kestrolm
