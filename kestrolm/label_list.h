#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "growing_array.h"
#include "list_memory.h"

namespace kestrolm {

// The first line of every symbol file.
inline constexpr std::string_view kHeaderLine = "[labels]\n";

// The symbol file ends every line in CR LF, and the list holds its lines so.
inline constexpr std::string_view kSymbolFileLineEnd = "\r\n";

// Writes the line end at `out`; returns the end of what it wrote.
inline char* put_symbol_file_line_end(char* out) {
  out[0] = kSymbolFileLineEnd[0];
  out[1] = kSymbolFileLineEnd[1];
  return out + kSymbolFileLineEnd.size();
}

// The label line of a symbol: its bank (the address's high 16 bits) as "%02X", a colon, its
// offset (the low 16 bits) as "%04X", a blank, the label, the line end. The text before the line
// end is the label plus at most 10 characters: a bank of up to four digits, ':', four digits
// and ' '.
inline constexpr std::size_t kLabelTextFieldChars = 10;

// Writes "%02X:%04X " for the address's bank and offset; returns the end of what it wrote.
char* put_bank_and_offset(std::uint32_t address, char* out);

// Writes the label line for the address and the label, as the symbol file holds it, to `out`,
// which holds kLabelTextFieldChars + label.size() + kSymbolFileLineEnd.size() bytes; returns the
// end of what it wrote.
char* format_label_line(std::uint32_t address, std::string_view label, char* out);

// The lines of the symbol file, in order. A line is given and read back as text ending in one
// LF; it is stored as the symbol file holds it, ending in CR LF.
//
// Lines are stored back to back in large chunks, never split across two, so a list of a
// million lines costs no more than the symbol file's size: no per-line heap string and no offset
// table. Growing never copies what is already stored, and writing the file is writing the
// chunks as they stand.
class LabelList {
 public:
  LabelList();

  // Stores a copy of `line`, which ends in LF, at the end. Returns false, leaving the list
  // unchanged, when memory runs out.
  bool append(std::string_view line);

  // Appends lines in place, for a caller that writes them itself: room gives the free bytes of
  // the list's last chunk, at least `min_bytes` of them (no memory: begin is nullptr, the list
  // unchanged); commit ends that room's use at `end`, after `lines` whole lines, each ending in
  // CR LF, written from its begin.
  struct Room {
    char* begin = nullptr;
    char* end = nullptr;
  };
  Room room(std::size_t min_bytes) {
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < min_bytes)
      return room_in_new_chunk(min_bytes);
    Chunk& last = chunks_.back();
    return {last.bytes.get() + last.used, last.bytes.get() + last.capacity};
  }
  void commit(const char* end, std::size_t lines) {
    chunks_.back().used = static_cast<std::size_t>(end - chunks_.back().bytes.get());
    count_ += lines;
  }

  // A hint that the lines still to come take about `bytes` bytes: the next chunks are made for
  // them, as many of the largest size as they fill and a last one just large enough, instead of
  // growing from a small one. Past the hint, chunks grow from small again.
  void plan_chunks(std::size_t bytes) { planned_bytes_ = bytes; }

  // Reserves an arena for about `bytes` bytes of chunks of the largest size, where the system
  // has them, unless the list has one already; without one, they are allocated one by one.
  void reserve_arena(std::size_t bytes);

  // Readies the list for the label lines of `map_bytes` bytes of map: the label lines of usual
  // maps take about as many bytes as their map lines, so it reserves an arena and plans its
  // chunks for that many bytes.
  void expect_map_bytes(std::size_t map_bytes) {
    reserve_arena(map_bytes);
    plan_chunks(map_bytes);
  }

  // Carves this list's chunks of the largest size from the arena of `other` too, which may be
  // done from several threads at once. Call it before this list's first chunk.
  // `other` must outlive the use of this list's chunks, or take them (take_lines_of).
  void share_chunk_arena_of(const LabelList& other) { arena_ = other.arena_; }

  // Moves every line of `other` behind the lines of this list, with the memory they lie in
  // (arenas included), copying none; `other` is left empty. Returns false, leaving both lists
  // as they were, when memory runs out.
  bool take_lines_of(LabelList& other);

  // The number of lines, the header line among them.
  std::size_t count() const { return count_; }

  // Whether the list holds a line beyond the header line it starts with: a symbol's label line.
  bool holds_label_line() const { return count_ > 1; }

  // The symbol file's bytes as stretches of whole lines, in order: chunk 0, 1, ...
  std::size_t chunk_count() const { return chunks_.size(); }
  std::string_view chunk(std::size_t index) const;

 private:
  Room room_in_new_chunk(std::size_t min_bytes);
  std::size_t next_chunk_capacity();

  struct Chunk {
    ChunkMemory bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  // The arena this list reserved, the one it carves its chunks from (its own, or one it shares
  // with the list that owns it), and the arenas of lines taken from other lists; declared before
  // the chunks, so that they are released after them.
  OwnedChunkArena own_arena_;
  ChunkArena* arena_ = nullptr;
  GrowingArray<OwnedChunkArena> taken_arenas_;
  GrowingArray<Chunk> chunks_;
  std::size_t count_ = 0;
  std::size_t planned_bytes_ = 0;  // what plan_chunks() announced and no chunk was made for yet
  std::size_t grown_chunk_bytes_;  // the size of the next chunk made past the hint
};

}  // namespace kestrolm
