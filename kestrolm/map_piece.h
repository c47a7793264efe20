#pragma once

// What the reading of one piece of a map (map_reader.cpp) tells the threaded reading that joins
// the pieces (map_pieces.cpp), and read_map_stream, which reads the whole map as one piece.
#include <cstddef>
#include <cstdint>

#include "label_list.h"
#include "map_reader.h"

namespace kestrolm {

// How the reading of a piece of a map ended.
enum class MapPieceEnd {
  Boundary,    // the next map line begins at or after the piece's boundary: the next piece's
  EndOfInput,  // the end of the map, or its first Ctrl-Z
  EndOfList,   // a line that ends the symbol list
  CannotRead,
  OutOfMemory,
};

// The boundary of the last piece: the map's end, wherever that is.
inline constexpr std::uint64_t kWholeMap = ~std::uint64_t{0};

// Reads one piece of a map, the map lines that begin at offsets from `start` up to `boundary`
// (excluded), and appends their label lines to `list` in map order. A map line after the first
// begins right after an LF, so pieces are cut there: the piece's first line is the first that
// begins at `start` or later right after an LF, and its last the one whose LF ends at
// `boundary` or later. Every LF ends a map line, so pieces cut at the same offsets meet without a
// gap or an overlap. `source` delivers the map from offset 0 for the first piece (`start` 0),
// else from offset start - 1.
MapPieceEnd read_map_piece(MapByteSource source, std::uint64_t start, std::uint64_t boundary, LabelList& list,
                           std::size_t block_bytes);

// What a piece's end makes of the whole reading, where it ends the map: read, or why not. A
// piece that ends at its boundary hands on to the next one; as the last piece, which has none,
// it never does.
MapReadStatus status_of(MapPieceEnd end);

}  // namespace kestrolm
