#pragma once

#include <cstddef>
#include <cstdint>

#include "function_ref.h"
#include "label_list.h"

// Reading a map (map_reader.cpp): in one go from a stream of its bytes, or one piece of it, the
// map lines that begin in a stretch of it, which the threaded reading (map_pieces.h) runs at the
// same time and joins. The rules of each line are map_line_rules.h; the quick way through the
// usual line is plain_symbol_lines.h.
namespace kestrolm {

enum class MapReadStatus { Read, CannotOpen, CannotRead, OutOfMemory };

// The map is read in blocks of this size: small enough that a block stays in the processor's
// cache from the read that copies it in to the parsing that reads it.
inline constexpr std::size_t kMapReadBlockBytes = 128 * 1024;

// Delivers the next map bytes into `into`, at most `capacity` of them: returns the count, 0 at the
// end of the input, or -1 on a read error.
using MapByteSource = FunctionRef<std::ptrdiff_t(char* into, std::size_t capacity)>;

// Reads a whole map from `source` in blocks of `block_bytes` and appends a label line to `list`
// for every symbol line, in map order, until the input or the symbol list ends.
MapReadStatus read_map_stream(MapByteSource source, LabelList& list, std::size_t block_bytes = kMapReadBlockBytes);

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
