#pragma once

// The open map's bytes (map_input.cpp): read at an offset as its length when it was opened
// allows, and read in one go, which every platform's reading of a map comes to.
#include <cstddef>
#include <cstdint>

#include "label_list.h"
#include "map_reader.h"
#include "system.h"

namespace kestrolm {

// Reads at most `capacity` of the map's bytes from `offset` on into `into`, as read_input does,
// except that a regular file that ends before the length it had when it was opened has lost
// bytes the run cannot do without: that is a read error (-1), as it is for a bank image.
std::ptrdiff_t read_map_bytes(InputFile& input, const InputFacts& facts, std::uint64_t offset, char* into,
                              std::size_t capacity);

// The reading in one go, from the map's start, that every platform has.
MapReadStatus read_map_in_one_go(InputFile& input, const InputFacts& facts, LabelList& list);

}  // namespace kestrolm
