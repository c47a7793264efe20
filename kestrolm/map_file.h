#pragma once

#include "label_list.h"
#include "map_reader.h"

namespace kestrolm {

// Opens the map file at `path`, reads it as read_map_stream does and closes it. A directory is a
// map that cannot be opened. A large map is read in pieces on several threads where the run may
// use several processors (map_file.cpp).
MapReadStatus read_map_file(const char* path, LabelList& list);

}  // namespace kestrolm
