#include "label_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

namespace kestrolm {

namespace {

// Sizes of the storage chunks of the list. Without a hint of what is to come, the first is
// small and each next one twice the one before, up to the size of a huge page, so that a short
// list takes little memory and a long one few chunks. Pages of the last chunk that no line
// reached yet are never touched, so they cost no memory.
constexpr std::size_t kFirstChunkBytes = 64 * 1024;
constexpr std::size_t kLargestChunkBytes = kHugePageBytes;

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// "00" to "FF": the upper-case hex digits of every byte value, two characters each.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (std::size_t value = 0; value < 256; ++value) {
    pairs[2 * value] = kUpperHexDigits[value >> 4];
    pairs[2 * value + 1] = kUpperHexDigits[value & 0xFu];
  }
  return pairs;
}();

char* put_hex_pair(std::uint32_t byte, char* out) {
  std::memcpy(out, &kHexPairs[2 * byte], 2);
  return out + 2;
}

}  // namespace

char* put_bank_and_offset(std::uint32_t address, char* out) {
  // The bank takes two digits, or three or four when it needs them; the offset always four.
  const std::uint32_t bank = address >> 16;
  char* next = out;
  if (bank > 0xFFFu) *next++ = kUpperHexDigits[bank >> 12];
  if (bank > 0xFFu) *next++ = kUpperHexDigits[(bank >> 8) & 0xFu];
  next = put_hex_pair(bank & 0xFFu, next);
  *next++ = ':';
  next = put_hex_pair((address >> 8) & 0xFFu, next);
  next = put_hex_pair(address & 0xFFu, next);
  *next++ = ' ';
  return next;
}

char* format_label_line(std::uint32_t address, std::string_view label, char* out) {
  char* const next = put_bank_and_offset(address, out);
  std::memcpy(next, label.data(), label.size());
  return put_symbol_file_line_end(next + label.size());
}

LabelList::LabelList() : grown_chunk_bytes_(kFirstChunkBytes) {}

std::size_t LabelList::next_chunk_capacity() {
  if (planned_bytes_ > 0) {
    const std::size_t planned = std::min(planned_bytes_, kLargestChunkBytes);
    planned_bytes_ -= planned;
    return planned;
  }
  const std::size_t grown = grown_chunk_bytes_;
  grown_chunk_bytes_ = std::min(grown_chunk_bytes_ * 2, kLargestChunkBytes);
  return grown;
}

void LabelList::reserve_arena(std::size_t bytes) {
  if (arena_) return;
  // Without an arena the chunks are allocated one by one.
  own_arena_ = reserve_chunk_arena(bytes);
  arena_ = own_arena_.get();
}

LabelList::Room LabelList::room_in_new_chunk(std::size_t min_bytes) {
  Chunk chunk;
  chunk.capacity = std::max(next_chunk_capacity(), min_bytes);
  chunk.bytes = chunk_memory(arena_, chunk.capacity);
  if (!chunk.bytes || !chunks_.push_back(std::move(chunk))) return {};
  return {chunks_.back().bytes.get(), chunks_.back().bytes.get() + chunks_.back().capacity};
}

bool LabelList::append(std::string_view line) {
  const std::string_view text = line.substr(0, line.size() - 1);  // without its LF
  const Room free = room(text.size() + kSymbolFileLineEnd.size());
  if (free.begin == nullptr) return false;
  std::memcpy(free.begin, text.data(), text.size());
  std::memcpy(free.begin + text.size(), kSymbolFileLineEnd.data(), kSymbolFileLineEnd.size());
  commit(free.begin + text.size() + kSymbolFileLineEnd.size(), 1);
  return true;
}

bool LabelList::take_lines_of(LabelList& other) {
  // The arenas the moved chunks may lie in live as long as this list. With the room reserved
  // first, nothing after it can fail.
  if (!chunks_.reserve(chunks_.size() + other.chunks_.size()) ||
      !taken_arenas_.reserve(taken_arenas_.size() + other.taken_arenas_.size() + 1)) {
    return false;
  }
  if (other.own_arena_) taken_arenas_.push_back(std::move(other.own_arena_));
  for (OwnedChunkArena& arena : other.taken_arenas_) taken_arenas_.push_back(std::move(arena));
  other.taken_arenas_.clear();
  other.arena_ = nullptr;
  for (Chunk& chunk : other.chunks_) {
    // A chunk that holds no line would share its first line with the next one.
    if (chunk.used == 0) continue;
    chunks_.push_back(std::move(chunk));
  }
  count_ += other.count_;
  other.chunks_.clear();
  other.count_ = 0;
  return true;
}

std::string_view LabelList::chunk(std::size_t index) const { return {chunks_[index].bytes.get(), chunks_[index].used}; }

}  // namespace kestrolm
