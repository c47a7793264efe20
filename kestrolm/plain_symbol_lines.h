#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "label_list.h"
#include "map_line_rules.h"

// The quick way through the usual map line, apart from the line rules in map_reader.cpp.
//
// What it guarantees: it takes only plain symbol lines, and makes of each exactly the label line
// that the rules would make: eight hex digits, blanks or tabs, a label of bytes from 21 to FF
// that holds no colon, and the line end (LF or CR LF) as the line's 127th character at the
// latest. A plain line whose label holds a marker text it takes and skips, as the rules do.
// Every other line is left to the general reader. It looks at no byte more than 128 bytes
// after a line's start.
//
// There are two loops that take exactly the same lines and write exactly the same bytes: a
// word loop that tests eight bytes at a time in a machine word, of either byte order
// (plain_symbol_lines_words.cpp), and on x86-64 one that tests sixteen at a time with SSE2, which
// every x86-64 processor has (plain_symbol_lines_sse2.cpp). The build chooses the one the reader
// uses by processor; elsewhere it is the word loop (plain_symbol_lines_entry_words.cpp).
//
// What guards them: the unit tests and the fuzz target compare every map they read with the
// byte-at-a-time reference reader, which shares no code with either loop, and the unit tests
// feed both loops the same bytes and compare what they take and write.
namespace kestrolm {

inline constexpr std::size_t kNoListRoom = ~std::size_t{0};

// Room the loops ask of the list for each plain symbol line: bank and offset, the label with
// what a block copy writes past it, CR LF.
inline constexpr std::size_t kPlainLineRoom = kLabelTextFieldChars + kMapLineMaxChars + 32;

// The parts both loops share.

// Where the label of a plain line starts: after the blanks and tabs behind the address.
inline std::size_t plain_label_start(const char* line) {
  std::size_t start = kAddressFieldWidth + 1;
  while (start < kMapLineMaxChars && (line[start] == ' ' || line[start] == '\t')) ++start;
  return start;
}

// Whether the underscore at `at` (below kMapLineBuffer) begins a marker text. Only an underscore
// followed by B, E or S can, and none whose next byte is past the line buffer.
inline bool begins_marker(const char* line, std::size_t at) {
  if (at + 1 >= kMapLineBuffer) return false;
  const char after = line[at + 1];
  return (after == 'B' || after == 'E' || after == 'S') &&
         holds_marker_text({line + at, std::min(kLongestMarker, kMapLineBuffer - at)});
}

// The bytes that a plain line, whose label runs from `label_start` to `label_end`, takes with its
// line end (LF or CR LF) as the line's 127th character at the latest; 0 when the label is empty
// or what follows it is no line end.
inline std::size_t plain_line_bytes(const char* line, std::size_t label_start, std::size_t label_end) {
  if (label_end == label_start || label_end + 1 > kMapLineMaxChars) return 0;
  if (line[label_end] == '\n') return label_end + 1;
  if (line[label_end] == '\r' && line[label_end + 1] == '\n') return label_end + 2;
  return 0;
}

// Writes the bank, the colon, the offset and the blank of a plain line's label line, from the
// eight upper-cased digits `upper` (the first in the lowest byte) of the line at `line`; returns
// where the label goes. For a bank below 100, the usual case, that is the last six digits with
// a colon between and a blank after, one word.
inline char* put_plain_bank_and_offset(std::uint64_t upper, const char* line, char* out) {
  constexpr std::uint64_t kTwoZeros = 0x3030;
  if ((upper & 0xFFFFu) != kTwoZeros) {
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < kAddressFieldWidth; ++i) address = address << 4 | hex_digit_value(line[i]);
    return put_bank_and_offset(address, out);
  }
  const std::uint64_t text =
      (upper >> 16 & 0xFFFFu) | std::uint64_t{':'} << 16 | (upper >> 32) << 24 | std::uint64_t{' '} << 56;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &text, sizeof text);
  } else {
    for (std::size_t i = 0; i < sizeof text; ++i) out[i] = static_cast<char>(text >> (8 * i));
  }
  return out + sizeof text;
}

// Where a loop writes the label lines it takes: the list's free room, asked for a line at a
// time, and handed back to the list with the lines written into it at the end.
class PlainLineOutput {
 public:
  explicit PlainLineOutput(LabelList& list) : list_(list) {}

  // Room for one more plain line, kPlainLineRoom bytes; nullptr when memory ran out.
  char* room_for_line() {
    if (static_cast<std::size_t>(room_.end - out_) < kPlainLineRoom) {
      finish();
      lines_ = 0;
      room_ = list_.room(kPlainLineRoom);
      out_ = room_.begin;
    }
    return out_;
  }

  // The line is written, up to `end`.
  void line_written(char* end) {
    out_ = end;
    ++lines_;
  }

  // Hands the lines written back to the list.
  void finish() {
    if (out_ != nullptr) list_.commit(out_, lines_);
  }

 private:
  LabelList& list_;
  LabelList::Room room_;
  char* out_ = nullptr;
  std::size_t lines_ = 0;
};

// Takes the plain symbol lines at the front of `raw` at once and writes their label lines
// straight into the list's free room. Stops at the first other line and where fewer than a line
// buffer's worth of bytes are left. Returns the bytes consumed, always whole lines each ending
// in LF, or kNoListRoom when memory ran out. The loop the build chose.
std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list);

// The word loop, eight bytes at a time, built on every processor.
std::size_t take_plain_symbol_lines_by_words(std::string_view raw, LabelList& list);

}  // namespace kestrolm
