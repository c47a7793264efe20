#include "plain_symbol_lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "map_reader.h"

namespace kestrolm {

namespace {

// Word-at-a-time byte tests: each sets the top bit of the bytes of `word` that match, exactly
// for the lowest matching byte (a borrow can only mark bytes above a true match).
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;

std::uint64_t bytes_below(std::uint64_t word, std::uint8_t limit) {
  return (word - kEveryByte * limit) & ~word & kTopBits;
}

std::uint64_t bytes_equal(std::uint64_t word, char c) {
  return bytes_below(word ^ (kEveryByte * static_cast<unsigned char>(c)), 1);
}

// Position (0 to 7), in memory order, of the lowest marked byte of a word from load_word.
std::size_t first_marked_byte(std::uint64_t marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// A word in memory order, its lowest byte first, from the machine's order or back: the same
// on little-endian machines, the bytes reversed on big-endian ones.
std::uint64_t memory_order(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped = swapped << 8 | ((word >> (8 * i)) & 0xFFu);
    return swapped;
  }
  return word;
}

// Eight bytes as a word whose lowest byte is the first in memory, on any byte order.
std::uint64_t load_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return memory_order(word);
}

// Stores a word as load_word reads it: its lowest byte first in memory.
void store_word(std::uint64_t word, char* bytes) {
  word = memory_order(word);
  std::memcpy(bytes, &word, sizeof word);
}

// Marks the bytes of `word` from lo to hi (both below 0x80); bytes from 80 to FF never match.
std::uint64_t bytes_between(std::uint64_t word, std::uint8_t lo, std::uint8_t hi) {
  const std::uint64_t low7 = word & ~kTopBits;  // so that the sums below carry into no other byte
  const std::uint64_t at_least_lo = low7 + kEveryByte * (0x80u - lo);
  const std::uint64_t above_hi = low7 + kEveryByte * (0x7Fu - hi);
  return at_least_lo & ~above_hi & ~word & kTopBits;
}

// The longest label copied as one block of fixed size.
constexpr std::size_t kLabelCopyBlock = 32;
static_assert(kPlainLineRoom >= kLabelTextFieldChars + kLabelCopyBlock + kSymbolFileLineEnd.size());

}  // namespace

std::size_t take_plain_symbol_lines_by_words(std::string_view raw, LabelList& list) {
  if (raw.size() < kMapLineBuffer) return 0;
  // Every line start up to `last_line` has a line buffer's worth of bytes from it on.
  const char* line = raw.data();
  const char* const last_line = raw.data() + (raw.size() - kMapLineBuffer);
  LabelList::Room room;
  char* out = nullptr;
  std::size_t lines = 0;
  while (line <= last_line) {
    // Eight hex digits of either case, tested together (a 0x prefix fails the test).
    const std::uint64_t digits = load_word(line);
    const std::uint64_t letters = bytes_between(digits | kEveryByte * 0x20u, 'a', 'f');
    if ((bytes_between(digits, '0', '9') | letters) != kTopBits) break;
    if (line[kAddressFieldWidth] != ' ' && line[kAddressFieldWidth] != '\t') break;
    std::size_t label_start = kAddressFieldWidth + 1;
    while (label_start < kMapLineMaxChars && (line[label_start] == ' ' || line[label_start] == '\t')) ++label_start;

    // The label ends at the first byte below 0x21; a colon or an underscore needs a closer look.
    // Near the end of the line's 128 bytes the last word is read again, its bytes before `at`
    // left out, so that every byte up to the 128th is looked at and none beyond.
    constexpr std::size_t kNotFound = kMapLineBuffer;
    constexpr std::size_t kLastWord = kMapLineBuffer - sizeof(std::uint64_t);
    std::size_t label_end = kNotFound;
    for (std::size_t at = label_start; label_end == kNotFound && at < kMapLineBuffer;) {
      const std::size_t word_at = std::min(at, kLastWord);
      const std::uint64_t word = load_word(line + word_at);
      const std::uint64_t marks = (bytes_below(word, '!') | bytes_equal(word, ':') | bytes_equal(word, '_')) &
                                  ~std::uint64_t{0} << (8 * (at - word_at));
      if (marks == 0) {
        at = word_at + sizeof word;
        continue;
      }
      const std::size_t found = word_at + first_marked_byte(marks);
      if (line[found] == ':') break;
      if (line[found] != '_') {
        label_end = found;
      } else if (found + 1 < kMapLineBuffer &&
                 (line[found + 1] == 'B' || line[found + 1] == 'E' || line[found + 1] == 'S') &&
                 holds_marker_text({line + found, std::min(kLongestMarker, kMapLineBuffer - found)})) {
        break;
      } else {
        at = found + 1;
      }
    }
    // A label of one byte or more, then the line end, LF or CR LF, as the line's 127th
    // character at the latest.
    if (label_end == label_start || label_end + 1 > kMapLineMaxChars) break;
    std::size_t consumed = 0;
    if (line[label_end] == '\n') {
      consumed = label_end + 1;
    } else if (line[label_end] == '\r' && line[label_end + 1] == '\n') {
      consumed = label_end + 2;
    } else {
      break;
    }

    if (static_cast<std::size_t>(room.end - out) < kPlainLineRoom) {
      if (out != nullptr) list.commit(out, lines);
      lines = 0;
      room = list.room(kPlainLineRoom);
      out = room.begin;
      if (out == nullptr) return kNoListRoom;
    }
    // The digits themselves, upper-cased, make the bank and the offset. For a bank below 100,
    // the usual case, that is the last six with a colon between and a blank after, in one word.
    char* label = nullptr;
    const std::uint64_t upper = digits & ~(letters >> 2);  // clears 20 in the letters alone
    constexpr std::uint64_t kTwoZeros = 0x3030;
    if ((upper & 0xFFFFu) == kTwoZeros) {
      store_word((upper >> 16 & 0xFFFFu) | std::uint64_t{':'} << 16 | (upper >> 32) << 24 | std::uint64_t{' '} << 56,
                 out);
      label = out + sizeof(std::uint64_t);
    } else {
      std::uint32_t address = 0;
      for (std::size_t i = 0; i < kAddressFieldWidth; ++i) address = address << 4 | hex_digit_value(line[i]);
      label = put_bank_and_offset(address, out);
    }
    const std::size_t label_size = label_end - label_start;
    // A short label is copied as one block of fixed size, with no branch on its length: the
    // block stays within the line's 128 bytes, and what it copies past the label is
    // overwritten by the line end or the next line.
    if (label_size <= kLabelCopyBlock && label_start + kLabelCopyBlock <= kMapLineBuffer) {
      std::memcpy(label, line + label_start, kLabelCopyBlock);
    } else {
      std::memcpy(label, line + label_start, label_size);
    }
    out = put_symbol_file_line_end(label + label_size);
    ++lines;
    line += consumed;
  }
  if (out != nullptr) list.commit(out, lines);
  return static_cast<std::size_t>(line - raw.data());
}

}  // namespace kestrolm
