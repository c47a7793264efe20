#include "map_pieces.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace kestrolm {

std::uint64_t map_piece_start(std::uint64_t map_bytes, std::size_t pieces, std::size_t piece) {
  // k x size / pieces without the product, which could overflow.
  const std::uint64_t share = map_bytes / pieces;
  const std::uint64_t rest = map_bytes % pieces;
  return share * piece + (rest * piece) / pieces;
}

MapReadStatus read_map_in_pieces(const MapPieceSource& source, std::uint64_t map_bytes, std::size_t pieces,
                                 LabelList& list, const PieceRunner& run, std::size_t block_bytes) {
  // Every piece after the first must start after offset 0, at an offset of its own.
  pieces = static_cast<std::size_t>(std::clamp<std::uint64_t>(pieces, 1, std::max<std::uint64_t>(map_bytes, 1)));
  // Piece 0 goes straight into `list`, behind what it holds; every other piece into a list of
  // its own, filled (and so its memory touched first) by whoever reads that piece.
  std::vector<LabelList> lists;
  std::vector<MapPieceEnd> ends;
  try {
    lists.resize(pieces - 1);
    ends.resize(pieces, MapPieceEnd::CannotRead);
  } catch (const std::bad_alloc&) {
    return MapReadStatus::OutOfMemory;
  }
  // The whole map's label lines are carved from one arena, where the system has one.
  list.expect(static_cast<std::size_t>(map_bytes));
  for (LabelList& lines : lists) lines.share_chunk_arena_of(list);
  // The first piece known to end the map: no piece after it counts, so one not yet begun is not
  // read at all.
  std::atomic<std::size_t> first_ending{pieces};
  run(pieces, [&](std::size_t piece) {
    if (piece > first_ending.load(std::memory_order_relaxed)) return;
    const std::uint64_t start = map_piece_start(map_bytes, pieces, piece);
    const std::uint64_t boundary = piece + 1 == pieces ? kWholeMap : map_piece_start(map_bytes, pieces, piece + 1);
    std::uint64_t next = start == 0 ? 0 : start - 1;
    const MapByteSource from_start = [&source, &next](char* into, std::size_t capacity) {
      const std::ptrdiff_t delivered = source(next, into, capacity);
      if (delivered > 0) next += static_cast<std::uint64_t>(delivered);
      return delivered;
    };
    LabelList& lines = piece == 0 ? list : lists[piece - 1];
    // The label lines of usual maps take about as many bytes as their map lines.
    lines.expect(static_cast<std::size_t>((piece + 1 == pieces ? map_bytes : boundary) - start));
    ends[piece] = read_map_piece(from_start, start, boundary, lines, block_bytes);
    if (ends[piece] != MapPieceEnd::Boundary) {
      std::size_t known = first_ending.load(std::memory_order_relaxed);
      while (piece < known && !first_ending.compare_exchange_weak(known, piece, std::memory_order_relaxed)) {
      }
    }
  });
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0 && !list.take_lines_of(lists[piece - 1])) return MapReadStatus::OutOfMemory;
    switch (ends[piece]) {
      case MapPieceEnd::Boundary: break;
      case MapPieceEnd::EndOfInput:
      case MapPieceEnd::EndOfList: return MapReadStatus::Read;
      case MapPieceEnd::CannotRead: return MapReadStatus::CannotRead;
      case MapPieceEnd::OutOfMemory: return MapReadStatus::OutOfMemory;
    }
  }
  return MapReadStatus::Read;  // the last piece has no boundary: it never ends at one
}

}  // namespace kestrolm
