#pragma once

// The threaded reading of a map (map_pieces.cpp): the map cut into pieces, read at the same time
// by the piece reading of map_reader.h, and their label lines joined in map order. It guarantees
// that the label lines, their order and the result are exactly those of reading the whole map in
// one go; its file says how.
#include <cstddef>
#include <cstdint>

#include "function_ref.h"
#include "label_list.h"
#include "map_reader.h"

namespace kestrolm {

// Delivers the map's bytes from `offset` on into `into`, at most `capacity` of them: returns the
// count, 0 at the end of the input, or -1 on a read error.
using MapPieceSource = FunctionRef<std::ptrdiff_t(std::uint64_t offset, char* into, std::size_t capacity)>;

// Runs job(0), job(1), ... job(count - 1), each once, in any order, one after the other or at
// the same time; returns when all of them are done.
using PieceRunner = FunctionRef<void(std::size_t count, FunctionRef<void(std::size_t)> job)>;

// Where piece `piece` (0 to pieces - 1) of a map of `map_bytes` bytes starts: the map cut into
// `pieces` stretches as equal as can be. The pieces, at most one per byte, start at different
// offsets, piece 0 at 0.
std::uint64_t map_piece_start(std::uint64_t map_bytes, std::size_t pieces, std::size_t piece);

// Takes the label lines of each piece, in map order, as soon as that piece and every one before
// it are read: the first piece's in the whole list the reading fills, every other's in a list of
// its own. It is called from one thread at a time, on whichever thread read a piece.
using PieceLinesSink = FunctionRef<void(const LabelList& lines)>;

// Reads the map of (about) `map_bytes` bytes that `source` delivers in `pieces` pieces (at most
// one per byte), each run by `run` as a job of its own, and appends every label line to `list`
// in map order, as read_map_stream does. Bytes past `map_bytes` belong to the last piece.
// Where `sink` is given, it takes the lines of every piece that counts, up to the one that ends
// the map, while later ones are still read; a reading that fails may have handed on some.
MapReadStatus read_map_in_pieces(MapPieceSource source, std::uint64_t map_bytes, std::size_t pieces, LabelList& list,
                                 PieceRunner run, std::size_t block_bytes = kMapReadBlockBytes,
                                 const PieceLinesSink* sink = nullptr);

}  // namespace kestrolm
