// The threaded reading of a map: the map cut into pieces, read at the same time, and their label
// lines joined in map order.
//
// What it guarantees: the label lines, their order and the result are exactly those of reading
// the whole map in one go (read_map_stream). Pieces are cut right after an LF and joined in map
// order; the first piece that ends the input, ends the symbol list or fails ends the join, so
// nothing that a later piece read, took or failed on counts (and a later piece stops reading,
// or is not read at all, once that is known).
//
// What guards it: the unit tests and the fuzz target cut maps into many pieces, read them one
// after the other in reverse order as well, and compare every result with the byte-at-a-time
// reference reader.
#include "map_pieces.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "growing_array.h"

namespace kestrolm {

std::uint64_t map_piece_start(std::uint64_t map_bytes, std::size_t pieces, std::size_t piece) {
  // k x size / pieces without the product, which could overflow.
  const std::uint64_t share = map_bytes / pieces;
  const std::uint64_t rest = map_bytes % pieces;
  return share * piece + (rest * piece) / pieces;
}

namespace {

// Whether a piece is done with (read, or not needed), for the sink: a flag the threads share,
// which a GrowingArray can hold (an atomic itself cannot be moved into it).
struct PieceDone {
  std::atomic<bool> done{false};
  PieceDone() = default;
  PieceDone(PieceDone&& other) noexcept : done(other.done.load()) {}
};

// One reading of a map in pieces: piece 0 goes straight into `list`, behind what it holds; every
// other piece into a list of its own, filled (and so its memory touched first) by whoever reads
// that piece.
struct PiecesOfMap {
  MapPieceSource source;
  std::uint64_t map_bytes;
  std::size_t pieces;
  LabelList& list;
  std::size_t block_bytes;
  const PieceLinesSink* sink;
  GrowingArray<LabelList> lists{};
  GrowingArray<MapPieceEnd> ends{};
  // The first piece known to end the map: no piece after it counts, so one not yet begun is not
  // read at all.
  std::atomic<std::size_t> first_ending{0};
  // For the sink: which pieces are done with, the next piece it takes, and whether a thread is
  // handing pieces to it.
  GrowingArray<PieceDone> done{};
  std::atomic<std::size_t> next_to_hand{0};
  std::atomic<bool> handing{false};
};

// Reads piece `piece` into its list, unless (or until) a piece before it is known to end the map.
void read_piece(PiecesOfMap& map, std::size_t piece) {
  if (piece > map.first_ending.load(std::memory_order_relaxed)) return;
  const bool last = piece + 1 == map.pieces;
  const std::uint64_t start = map_piece_start(map.map_bytes, map.pieces, piece);
  const std::uint64_t boundary = last ? kWholeMap : map_piece_start(map.map_bytes, map.pieces, piece + 1);
  std::uint64_t next = start == 0 ? 0 : start - 1;
  // Once a piece before this one is known to end the map, nothing this one reads counts: its
  // input ends there, so a piece that is long in finding its first line stops looking.
  const auto from_start = [&map, &next, piece](char* into, std::size_t capacity) -> std::ptrdiff_t {
    if (piece > map.first_ending.load(std::memory_order_relaxed)) return 0;
    const std::ptrdiff_t delivered = map.source(next, into, capacity);
    if (delivered > 0) next += static_cast<std::uint64_t>(delivered);
    return delivered;
  };
  LabelList& lines = piece == 0 ? map.list : map.lists[piece - 1];
  // Its chunks are carved from the whole map's arena (read_map_in_pieces), or allocated one by
  // one where there is none: the plan only sizes them for the piece.
  lines.plan_chunks(static_cast<std::size_t>((last ? map.map_bytes : boundary) - start));
  map.ends[piece] = read_map_piece(from_start, start, boundary, lines, map.block_bytes);
  if (map.ends[piece] == MapPieceEnd::Boundary) return;
  std::size_t known = map.first_ending.load(std::memory_order_relaxed);
  while (piece < known && !map.first_ending.compare_exchange_weak(known, piece, std::memory_order_relaxed)) {
  }
}

// Hands the pieces read to the sink in map order: piece after piece, as long as the next one is
// read, up to the first that ends the map, and none from a piece that failed on. One thread at a
// time does so; a thread that finds another doing it leaves its piece to that one, which looks
// again once it has stopped, so that no piece read is left waiting.
void hand_on_pieces(PiecesOfMap& map) {
  while (!map.handing.exchange(true)) {
    std::size_t next = map.next_to_hand.load();
    while (next < map.pieces && map.done[next].done.load()) {
      const MapPieceEnd end = map.ends[next];
      if (end == MapPieceEnd::CannotRead || end == MapPieceEnd::OutOfMemory) {
        next = map.pieces;
        break;
      }
      (*map.sink)(next == 0 ? map.list : map.lists[next - 1]);
      next = end == MapPieceEnd::Boundary ? next + 1 : map.pieces;
    }
    map.next_to_hand.store(next);
    map.handing.store(false);
    if (next == map.pieces || !map.done[next].done.load()) return;
  }
}

// Reads piece `piece` and, where there is a sink, hands on what is read by now.
void read_piece_for_sink(PiecesOfMap& map, std::size_t piece) {
  read_piece(map, piece);
  if (map.sink == nullptr) return;
  map.done[piece].done.store(true);
  hand_on_pieces(map);
}

// Joins the pieces' lists in map order, up to and with the first piece that ends the map.
MapReadStatus join_pieces(PiecesOfMap& map) {
  for (std::size_t piece = 0; piece < map.pieces; ++piece) {
    if (piece > 0 && !map.list.take_lines_of(map.lists[piece - 1])) return MapReadStatus::OutOfMemory;
    if (map.ends[piece] != MapPieceEnd::Boundary) return status_of(map.ends[piece]);
  }
  return MapReadStatus::Read;  // the last piece has no boundary: it never ends at one
}

}  // namespace

MapReadStatus read_map_in_pieces(MapPieceSource source, std::uint64_t map_bytes, std::size_t pieces, LabelList& list,
                                 PieceRunner run, std::size_t block_bytes, const PieceLinesSink* sink) {
  // Every piece after the first must start after offset 0, at an offset of its own.
  pieces = static_cast<std::size_t>(std::clamp<std::uint64_t>(pieces, 1, std::max<std::uint64_t>(map_bytes, 1)));
  PiecesOfMap map{source, map_bytes, pieces, list, block_bytes, sink};
  map.first_ending = pieces;
  if (!map.lists.reserve(pieces - 1) || !map.ends.reserve(pieces) || !map.done.reserve(pieces)) {
    return MapReadStatus::OutOfMemory;
  }
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0) map.lists.push_back(LabelList());
    map.ends.push_back(MapPieceEnd::CannotRead);
    map.done.push_back(PieceDone());
  }
  // The whole map's label lines are carved from one arena, where the system has one.
  list.reserve_arena(static_cast<std::size_t>(map_bytes));
  for (LabelList& lines : map.lists) lines.share_chunk_arena_of(list);
  run(pieces, [&map](std::size_t piece) { read_piece_for_sink(map, piece); });
  return join_pieces(map);
}

}  // namespace kestrolm
