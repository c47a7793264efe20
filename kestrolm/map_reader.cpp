#include "map_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "growing_array.h"
#include "map_line_rules.h"
#include "plain_symbol_lines.h"

namespace kestrolm {

namespace {

// How the reading of a piece of a map ended.
enum class MapPieceEnd {
  Boundary,    // the next map line begins at or after the piece's boundary: the next piece's
  EndOfInput,  // the end of the map, or its first Ctrl-Z
  EndOfList,   // a line that ends the symbol list
  CannotRead,
  OutOfMemory,
};

// The boundary of the last piece: the map's end, wherever that is.
constexpr std::uint64_t kWholeMap = ~std::uint64_t{0};

// The first LF or Ctrl-Z in `bytes`, or nullptr.
const char* first_line_end_or_stop(std::string_view bytes) {
  for (const char& c : bytes) {
    if (c == '\n' || c == kEndOfInputByte) return &c;
  }
  return nullptr;
}

// Reads one piece of a map (read_map_piece) block by block: each block goes behind the bytes of
// an unfinished map line carried over from the block before, and the lines it completes are
// taken, plain symbol lines by the quick loop, every other line by the line rules.
class PieceReader {
 public:
  PieceReader(MapByteSource source, std::uint64_t start, std::uint64_t boundary, LabelList& list,
              std::size_t block_bytes)
      : source_(source),
        boundary_(boundary),
        list_(list),
        block_bytes_(block_bytes),
        buffer_(static_cast<char*>(std::malloc(kCarryBytes + block_bytes))),
        base_(start == 0 ? 0 : start - 1),
        skipping_(start > 0) {}

  MapPieceEnd read() {
    if (!buffer_) return MapPieceEnd::OutOfMemory;
    while (true) {
      if (const auto end = read_block()) return *end;
      if (const auto end = take_block_lines()) return *end;
      if (at_end_) return MapPieceEnd::EndOfInput;
      carry_over();
    }
  }

 private:
  // Room for an unfinished map line carried over from the previous block.
  static constexpr std::size_t kCarryBytes = kMapLineMaxChars + 1;

  std::string_view held_bytes() const { return {buffer_.get() + used_, held_ - used_}; }

  // Reads the next block behind the bytes held; an end only for a read error.
  std::optional<MapPieceEnd> read_block() {
    const std::ptrdiff_t delivered = source_(buffer_.get() + held_, block_bytes_);
    if (delivered < 0) return MapPieceEnd::CannotRead;
    at_end_ = delivered == 0;
    held_ += static_cast<std::size_t>(delivered);
    used_ = 0;
    return std::nullopt;
  }

  // The lines of the block just read. A piece that starts inside the map first skips to the
  // first line that starts in it; where none starts in this block, its lines wait for the next.
  std::optional<MapPieceEnd> take_block_lines() {
    if (skipping_) {
      if (const auto end = skip_to_first_line()) return *end;
      if (skipping_) return std::nullopt;
    }
    return take_held_lines();
  }

  // Passes over the rest of the map line that the piece before this one ends with; while the
  // block holds no line end, the whole block. Only an LF before the boundary can start a line of
  // this piece: where there is none, no line starts in it, and the piece ends there, having read
  // no more than itself (and the block that holds its boundary).
  std::optional<MapPieceEnd> skip_to_first_line() {
    const std::uint64_t before_boundary = boundary_ - base_;  // more than 0 while skipping
    const std::size_t searched = before_boundary < held_ ? static_cast<std::size_t>(before_boundary) : held_;
    const char* const found = first_line_end_or_stop({buffer_.get(), searched});
    if (found == nullptr) {
      if (searched < held_ || base_ + held_ >= boundary_) return MapPieceEnd::Boundary;
      if (at_end_) return MapPieceEnd::EndOfInput;
      used_ = held_;
      return std::nullopt;
    }
    if (*found == kEndOfInputByte) return MapPieceEnd::EndOfInput;
    used_ = static_cast<std::size_t>(found - buffer_.get()) + 1;
    skipping_ = false;
    return std::nullopt;
  }

  // Takes the map lines that the bytes held complete, up to the piece's boundary: none yet when
  // only an unfinished line is left.
  std::optional<MapPieceEnd> take_held_lines() {
    while (true) {
      // Only right after an LF can a piece end, since only an LF ends a map line whatever came
      // before it.
      if (after_line_feed_ && base_ + used_ >= boundary_) return MapPieceEnd::Boundary;
      const std::size_t plain = take_plain_lines();
      if (plain == kNoListRoom) return MapPieceEnd::OutOfMemory;
      if (plain > 0) continue;
      stop_at_end_of_input();
      const MapLineSplit split = next_map_line(held_bytes(), at_end_);
      if (split.consumed == 0) return std::nullopt;
      if (const auto end = take_general_line(split)) return *end;
    }
  }

  // Takes the plain symbol lines at the front of the bytes held with the quick loop, which takes
  // whole lines and so is kept to the bytes before the boundary; returns the bytes it took, or
  // kNoListRoom.
  std::size_t take_plain_lines() {
    const std::uint64_t before_boundary = boundary_ > base_ ? boundary_ - base_ : 0;
    const std::size_t quick_end = before_boundary < held_ ? static_cast<std::size_t>(before_boundary) : held_;
    if (quick_end <= used_) return 0;
    const std::size_t plain = take_plain_symbol_lines({buffer_.get() + used_, quick_end - used_}, list_);
    if (plain != kNoListRoom && plain > 0) {
      used_ += plain;
      after_line_feed_ = true;
    }
    return plain;
  }

  // The input ends at its first Ctrl-Z. A plain symbol line holds none, so it is looked for only
  // where the next map line can lie.
  void stop_at_end_of_input() {
    const std::size_t window = std::min(held_ - used_, kMapLineMaxChars + 1);
    if (const void* stop = std::memchr(buffer_.get() + used_, kEndOfInputByte, window)) {
      held_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.get());
      at_end_ = true;
    }
  }

  // Takes one map line by the line rules: its label line goes into the list straight from the
  // buffer; a line that ends the symbol list ends the piece.
  std::optional<MapPieceEnd> take_general_line(const MapLineSplit& split) {
    used_ += split.consumed;
    after_line_feed_ = buffer_[used_ - 1] == '\n';
    const MapLineVerdict verdict = classify_map_line(split.line);
    if (verdict.kind == MapLineKind::EndOfList) return MapPieceEnd::EndOfList;
    if (verdict.kind != MapLineKind::Symbol) return std::nullopt;
    const std::string_view label = verdict.scan.label;
    const LabelList::Room room = list_.room(kLabelTextFieldChars + label.size() + kSymbolFileLineEnd.size());
    if (room.begin == nullptr) return MapPieceEnd::OutOfMemory;
    list_.commit(format_label_line(verdict.scan.address, label, room.begin), 1);
    return std::nullopt;
  }

  // Moves the unfinished line to the front of the buffer, for the next block to go behind it.
  void carry_over() {
    std::memmove(buffer_.get(), buffer_.get() + used_, held_ - used_);
    base_ += used_;
    held_ -= used_;
  }

  MapByteSource source_;
  const std::uint64_t boundary_;
  LabelList& list_;
  const std::size_t block_bytes_;
  struct BufferRelease {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  const std::unique_ptr<char[], BufferRelease> buffer_;
  // The map offset of buffer_[0]. A piece after the first is read from the byte before its
  // start, so that an LF there tells that a map line begins right at the start.
  std::uint64_t base_;
  bool skipping_;                // still in the line that the piece before this one ends with
  bool after_line_feed_ = true;  // the next map line begins right after an LF
  bool at_end_ = false;          // no bytes follow those held
  std::size_t held_ = 0;         // bytes in the buffer
  std::size_t used_ = 0;         // of them, taken
};

// Reads one piece of a map, the map lines that begin at offsets from `start` up to `boundary`
// (excluded), and appends their label lines to `list` in map order. A map line after the first
// begins right after an LF, so pieces are cut there: the piece's first line is the first that
// begins at `start` or later right after an LF, and its last the one whose LF ends at
// `boundary` or later. Every LF ends a map line, so pieces cut at the same offsets meet without a
// gap or an overlap. `source` delivers the map from offset 0 for the first piece (`start` 0),
// else from offset start - 1.
MapPieceEnd read_map_piece(MapByteSource source, std::uint64_t start, std::uint64_t boundary, LabelList& list,
                           std::size_t block_bytes) {
  return PieceReader(source, start, boundary, list, block_bytes).read();
}

}  // namespace

MapReadStatus read_map_stream(MapByteSource source, LabelList& list, std::size_t block_bytes) {
  switch (read_map_piece(source, 0, kWholeMap, list, block_bytes)) {
    case MapPieceEnd::Boundary:
    case MapPieceEnd::EndOfInput:
    case MapPieceEnd::EndOfList: return MapReadStatus::Read;
    case MapPieceEnd::CannotRead: return MapReadStatus::CannotRead;
    case MapPieceEnd::OutOfMemory: return MapReadStatus::OutOfMemory;
  }
  return MapReadStatus::CannotRead;
}

std::uint64_t map_piece_start(std::uint64_t map_bytes, std::size_t pieces, std::size_t piece) {
  // k x size / pieces without the product, which could overflow.
  const std::uint64_t share = map_bytes / pieces;
  const std::uint64_t rest = map_bytes % pieces;
  return share * piece + (rest * piece) / pieces;
}

namespace {

// One reading of a map in pieces: piece 0 goes straight into `list`, behind what it holds; every
// other piece into a list of its own, filled (and so its memory touched first) by whoever reads
// that piece.
struct PiecesOfMap {
  MapPieceSource source;
  std::uint64_t map_bytes;
  std::size_t pieces;
  LabelList& list;
  std::size_t block_bytes;
  GrowingArray<LabelList> lists{};
  GrowingArray<MapPieceEnd> ends{};
  // The first piece known to end the map: no piece after it counts, so one not yet begun is not
  // read at all.
  std::atomic<std::size_t> first_ending{0};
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

// Joins the pieces' lists in map order, up to and with the first piece that ends the map.
MapReadStatus join_pieces(PiecesOfMap& map) {
  for (std::size_t piece = 0; piece < map.pieces; ++piece) {
    if (piece > 0 && !map.list.take_lines_of(map.lists[piece - 1])) return MapReadStatus::OutOfMemory;
    switch (map.ends[piece]) {
      case MapPieceEnd::Boundary: break;
      case MapPieceEnd::EndOfInput:
      case MapPieceEnd::EndOfList: return MapReadStatus::Read;
      case MapPieceEnd::CannotRead: return MapReadStatus::CannotRead;
      case MapPieceEnd::OutOfMemory: return MapReadStatus::OutOfMemory;
    }
  }
  return MapReadStatus::Read;  // the last piece has no boundary: it never ends at one
}

}  // namespace

MapReadStatus read_map_in_pieces(MapPieceSource source, std::uint64_t map_bytes, std::size_t pieces, LabelList& list,
                                 PieceRunner run, std::size_t block_bytes) {
  // Every piece after the first must start after offset 0, at an offset of its own.
  pieces = static_cast<std::size_t>(std::clamp<std::uint64_t>(pieces, 1, std::max<std::uint64_t>(map_bytes, 1)));
  PiecesOfMap map{source, map_bytes, pieces, list, block_bytes};
  map.first_ending = pieces;
  if (!map.lists.reserve(pieces - 1) || !map.ends.reserve(pieces)) return MapReadStatus::OutOfMemory;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0) map.lists.push_back(LabelList());
    map.ends.push_back(MapPieceEnd::CannotRead);
  }
  // The whole map's label lines are carved from one arena, where the system has one.
  list.reserve_arena(static_cast<std::size_t>(map_bytes));
  for (LabelList& lines : map.lists) lines.share_chunk_arena_of(list);
  run(pieces, [&map](std::size_t piece) { read_piece(map, piece); });
  return join_pieces(map);
}

}  // namespace kestrolm
