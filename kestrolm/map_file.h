#pragma once

#include "label_list.h"
#include "map_pieces.h"

namespace kestrolm {

// Opens the map file at `path`, reads it as read_map_stream does and closes it. A directory is a
// map that cannot be opened. On Linux through the system's own calls, on several threads for a
// large map (map_file_linux.cpp); on the other POSIX systems through the calls they all have
// (map_file_posix.cpp); on Windows through the C runtime's streams (map_file_windows.cpp).
MapReadStatus read_map_file(const char* path, LabelList& list);

}  // namespace kestrolm
