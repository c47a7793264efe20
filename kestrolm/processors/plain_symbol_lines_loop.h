#pragma once

// The plain-line loop of plain_symbol_lines.h, written once for the byte tests of every
// processor. A `Search` gives the two that differ:
//
//   static bool address_digits(const char* line, std::uint64_t& upper);
//     whether the line starts with eight hex digits of either case (a 0x prefix fails) and a
//     blank or a tab; `upper` then holds the digits upper-cased, the first in its lowest byte.
//   static PlainLabel find_label(const char* line);
//     where the label starts (plain_label_start) and ends, looked for through the line's 128
//     bytes and no further, and whether it holds a marker text.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "label_list.h"
#include "map_line_rules.h"
#include "plain_symbol_lines.h"

namespace kestrolm {

// Where a label starts, after the blanks and tabs behind the address, and where it ends: at its
// first byte below 0x21 or a colon (which no line end follows, so the line is left to the general
// reader), or kMapLineBuffer when the line's 128 bytes hold neither or the label is empty.
// `marker` tells whether an underscore before the end begins a marker text; `short_label` whether
// the label can be copied as one block (copy_plain_label).
struct PlainLabel {
  std::size_t start = 0;
  std::size_t end = kMapLineBuffer;
  bool marker = false;
  bool short_label = false;
};

// The word loop, eight bytes at a time, built on every processor.
std::size_t take_plain_symbol_lines_by_words(std::string_view raw, LabelList& list);

// Room the loop asks of the list for each plain symbol line: bank and offset, the label with
// what a block copy writes past it, CR LF.
inline constexpr std::size_t kLabelCopyBlock = 32;
inline constexpr std::size_t kPlainLineRoom = kLabelTextFieldChars + kMapLineMaxChars + kLabelCopyBlock;
static_assert(kPlainLineRoom >= kLabelTextFieldChars + kLabelCopyBlock + kSymbolFileLineEnd.size());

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

// The bytes that a plain line, whose non-empty label ends at `label_end`, takes with its line end
// (LF or CR LF) as the line's 127th character at the latest; 0 when what follows the label is no
// line end.
inline std::size_t plain_line_bytes(const char* line, std::size_t label_end) {
  if (label_end + 1 > kMapLineMaxChars) return 0;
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

// The end of a label from `start` to its first stop `found`: kMapLineBuffer for an empty one,
// which makes no plain line.
inline std::size_t plain_label_end(std::size_t start, std::size_t found) {
  return found == start ? kMapLineBuffer : found;
}

// Whether a label from `start` to `end` is short: at most one block of kLabelCopyBlock bytes,
// a block that stays within the line's 128 bytes.
inline bool is_short_label(std::size_t start, std::size_t end) {
  return end - start <= kLabelCopyBlock && start + kLabelCopyBlock <= kMapLineBuffer;
}

// Copies the label of the line at `line` to `to`. A short label is copied as one block of fixed
// size, with no branch on its length: the block stays within the line's 128 bytes, and what it
// copies past the label is overwritten by the line end or the next line.
inline void copy_plain_label(char* to, const char* line, const PlainLabel& label) {
  if (label.short_label) {
    std::memcpy(to, line + label.start, kLabelCopyBlock);
  } else {
    std::memcpy(to, line + label.start, label.end - label.start);
  }
}

// Where the loop writes the label lines it takes: the list's free room, asked for a line at a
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

// The loop: take_plain_symbol_lines with the byte tests of `Search`.
template <typename Search>
std::size_t take_plain_lines_with(std::string_view raw, LabelList& list) {
  if (raw.size() < kMapLineBuffer) return 0;
  // Every line start up to `last_line` has a line buffer's worth of bytes from it on.
  const char* line = raw.data();
  const char* const last_line = raw.data() + (raw.size() - kMapLineBuffer);
  PlainLineOutput output(list);
  while (line <= last_line) {
    std::uint64_t upper = 0;
    if (!Search::address_digits(line, upper)) break;
    const PlainLabel label = Search::find_label(line);
    const std::size_t consumed = plain_line_bytes(line, label.end);
    if (consumed == 0) break;
    // A label that holds a marker text is skipped, as the rules do.
    if (!label.marker) {
      char* const out = output.room_for_line();
      if (out == nullptr) return kNoListRoom;
      // The digits themselves, upper-cased, make the bank and the offset.
      char* const text = put_plain_bank_and_offset(upper, line, out);
      copy_plain_label(text, line, label);
      output.line_written(put_symbol_file_line_end(text + (label.end - label.start)));
    }
    line += consumed;
  }
  output.finish();
  return static_cast<std::size_t>(line - raw.data());
}

}  // namespace kestrolm
