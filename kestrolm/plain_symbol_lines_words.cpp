#include "plain_symbol_lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "map_line_rules.h"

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
  PlainLineOutput output(list);
  while (line <= last_line) {
    // Eight hex digits of either case, tested together (a 0x prefix fails the test).
    const std::uint64_t digits = load_word(line);
    const std::uint64_t letters = bytes_between(digits | kEveryByte * 0x20u, 'a', 'f');
    if ((bytes_between(digits, '0', '9') | letters) != kTopBits) break;
    if (line[kAddressFieldWidth] != ' ' && line[kAddressFieldWidth] != '\t') break;
    const std::size_t label_start = plain_label_start(line);

    // The label ends at the first byte below 0x21; a colon or an underscore needs a closer look.
    // Near the end of the line's 128 bytes the last word is read again, its bytes before `at`
    // left out, so that every byte up to the 128th is looked at and none beyond.
    constexpr std::size_t kNotFound = kMapLineBuffer;
    constexpr std::size_t kLastWord = kMapLineBuffer - sizeof(std::uint64_t);
    std::size_t label_end = kNotFound;
    bool marker = false;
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
        continue;
      }
      marker = marker || begins_marker(line, found);
      at = found + 1;
    }
    const std::size_t consumed = plain_line_bytes(line, label_start, label_end);
    if (consumed == 0) break;
    if (marker) {  // a marker label, which the rules skip
      line += consumed;
      continue;
    }

    char* const out = output.room_for_line();
    if (out == nullptr) return kNoListRoom;
    // The digits themselves, upper-cased, make the bank and the offset.
    char* const label = put_plain_bank_and_offset(digits & ~(letters >> 2), line, out);  // clears 20 in letters
    const std::size_t label_size = label_end - label_start;
    // A short label is copied as one block of fixed size, with no branch on its length: the
    // block stays within the line's 128 bytes, and what it copies past the label is
    // overwritten by the line end or the next line.
    if (label_size <= kLabelCopyBlock && label_start + kLabelCopyBlock <= kMapLineBuffer) {
      std::memcpy(label, line + label_start, kLabelCopyBlock);
    } else {
      std::memcpy(label, line + label_start, label_size);
    }
    output.line_written(put_symbol_file_line_end(label + label_size));
    line += consumed;
  }
  output.finish();
  return static_cast<std::size_t>(line - raw.data());
}

}  // namespace kestrolm
