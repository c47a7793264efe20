// The plain-line loop with byte tests eight bytes at a time in a machine word, of either byte
// order: built on every processor, the one the reader uses where no faster one is built.
#include "plain_symbol_lines_loop.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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
std::size_t first_marked_byte(std::uint64_t marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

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

// The byte tests of the word loop.
struct WordSearch {
  static bool address_digits(const char* line, std::uint64_t& upper) {
    // Eight hex digits of either case, tested together (a 0x prefix fails the test).
    const std::uint64_t digits = load_word(line);
    const std::uint64_t letters = bytes_between(digits | kEveryByte * 0x20u, 'a', 'f');
    if ((bytes_between(digits, '0', '9') | letters) != kTopBits) return false;
    if (line[kAddressFieldWidth] != ' ' && line[kAddressFieldWidth] != '\t') return false;
    upper = digits & ~(letters >> 2);  // clears 20 in the letters
    return true;
  }

  // The label ends at the first byte below 0x21; a colon or an underscore needs a closer look.
  // Near the end of the line's 128 bytes the last word is read again, its bytes before `at`
  // left out, so that every byte up to the 128th is looked at and none beyond.
  static PlainLabel find_label(const char* line) {
    constexpr std::size_t kLastWord = kMapLineBuffer - sizeof(std::uint64_t);
    PlainLabel label;
    label.start = plain_label_start(line);
    for (std::size_t at = label.start; at < kMapLineBuffer;) {
      const std::size_t word_at = std::min(at, kLastWord);
      const std::uint64_t word = load_word(line + word_at);
      const std::uint64_t marks = (bytes_below(word, '!') | bytes_equal(word, ':') | bytes_equal(word, '_')) &
                                  ~std::uint64_t{0} << (8 * (at - word_at));
      if (marks == 0) {
        at = word_at + sizeof word;
        continue;
      }
      const std::size_t found = word_at + first_marked_byte(marks);
      if (line[found] != '_') {
        label.end = plain_label_end(label.start, found);
        label.short_label = is_short_label(label.start, found);
        return label;
      }
      label.marker = label.marker || begins_marker(line, found);
      at = found + 1;
    }
    return label;
  }
};

}  // namespace

std::size_t take_plain_symbol_lines_by_words(std::string_view raw, LabelList& list) {
  return take_plain_lines_with<WordSearch>(raw, list);
}

}  // namespace kestrolm
