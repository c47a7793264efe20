#pragma once

#include "label_list.h"
#include "map_reader.h"
#include "system.h"

namespace kestrolm {

// Opens the map file at `path`, reads it as read_map_stream does and closes it. A directory is a
// map that cannot be opened.
MapReadStatus read_map_file(const char* path, LabelList& list);

// How the open map is read, in the file its platform takes: on Linux a large regular file in
// pieces on several threads (map_file_linux.cpp), elsewhere in one go (map_file_one_thread.cpp).
MapReadStatus read_open_map(InputFile& input, const InputFacts& facts, LabelList& list);

// Reads at most `capacity` of the map's bytes from `offset` on into `into`, as read_input does,
// except that a regular file that ends before the length it had when it was opened has lost
// bytes the run cannot do without: that is a read error (-1), as it is for a bank image.
std::ptrdiff_t read_map_bytes(InputFile& input, const InputFacts& facts, std::uint64_t offset, char* into,
                              std::size_t capacity);

// The reading in one go, from the map's start, that every platform has.
MapReadStatus read_map_in_one_go(InputFile& input, const InputFacts& facts, LabelList& list);

}  // namespace kestrolm
