#include "map_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "map_line_rules.h"
#include "plain_symbol_lines.h"

namespace kestrolm {

namespace {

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
  static constexpr std::size_t kCarryBytes = kMapLineBuffer;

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
    const std::size_t window = std::min(held_ - used_, kMapLineBuffer);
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

}  // namespace

MapPieceEnd read_map_piece(MapByteSource source, std::uint64_t start, std::uint64_t boundary, LabelList& list,
                           std::size_t block_bytes) {
  return PieceReader(source, start, boundary, list, block_bytes).read();
}

MapReadStatus status_of(MapPieceEnd end) {
  switch (end) {
    case MapPieceEnd::Boundary:
    case MapPieceEnd::EndOfInput:
    case MapPieceEnd::EndOfList: return MapReadStatus::Read;
    case MapPieceEnd::CannotRead: return MapReadStatus::CannotRead;
    case MapPieceEnd::OutOfMemory: return MapReadStatus::OutOfMemory;
  }
  return MapReadStatus::CannotRead;
}

MapReadStatus read_map_stream(MapByteSource source, LabelList& list, std::size_t block_bytes) {
  return status_of(read_map_piece(source, 0, kWholeMap, list, block_bytes));
}

}  // namespace kestrolm
