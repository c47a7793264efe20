#include "map_reader.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace kestrolm {

namespace {

constexpr std::string_view kMarkerTexts[] = {"_BEG_", "_END_", "_START"};
constexpr std::size_t kLongestMarker = 6;
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Character classes by table, fixed whatever the locale says: a table look-up per byte keeps
// the scan free of branches that random hex digits and label lengths would mispredict.
constexpr std::array<bool, 256> kWhiteSpace = [] {
  std::array<bool, 256> table{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr std::uint8_t kNotHex = 0xFF;
constexpr std::array<std::uint8_t, 256> kHexDigitValues = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotHex);
  for (std::uint8_t digit = 0; digit < 10; ++digit) table[std::size_t{'0'} + digit] = digit;
  for (std::uint8_t digit = 0; digit < 6; ++digit) {
    table[std::size_t{'A'} + digit] = static_cast<std::uint8_t>(10 + digit);
    table[std::size_t{'a'} + digit] = static_cast<std::uint8_t>(10 + digit);
  }
  return table;
}();

bool is_white_space(char c) { return kWhiteSpace[static_cast<unsigned char>(c)]; }

// The value of a hexadecimal digit of either case, or kNotHex.
std::uint8_t hex_digit_value(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

bool holds_marker_text(std::string_view line) {
  for (std::size_t at = line.find('_'); at != std::string_view::npos; at = line.find('_', at + 1)) {
    const std::string_view rest = line.substr(at);
    for (const std::string_view marker : kMarkerTexts) {
      if (rest.starts_with(marker)) return true;
    }
  }
  return false;
}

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

// Writes "%02X:%04X " for the address's bank and offset; returns the end of what it wrote.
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

// The symbol file ends every line in CR LF, and the list holds its lines so.
constexpr std::size_t kLineEndBytes = 2;

char* put_line_end(char* out) {
  out[0] = '\r';
  out[1] = '\n';
  return out + kLineEndBytes;
}

// The longest label that take_plain_symbol_lines copies as one block of fixed size.
constexpr std::size_t kLabelCopyBlock = 32;
// Room one plain symbol line needs in the list: bank and offset, a label block, CR LF.
constexpr std::size_t kPlainLineRoom = kLabelTextFieldChars + kMapLineMaxChars + kLabelCopyBlock;

constexpr std::size_t kNoRoom = ~std::size_t{0};

// Takes the plain symbol lines at the front of `raw` at once, the usual kind of map line:
// eight hex digits, blanks or tabs, a label of printable bytes holding no colon and no marker
// text, and the line end. Their label lines go straight into the list's free room. Stops at the
// first other line, which then goes the general way, and where fewer than a line buffer's worth
// of bytes are left: every byte it looks at lies within the 128 bytes from a line's start.
// Returns the bytes consumed, or kNoRoom when memory ran out.
std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list) {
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
    constexpr std::size_t kNotFound = kMapLineBuffer;
    std::size_t label_end = kNotFound;
    for (std::size_t at = label_start; label_end == kNotFound && at + sizeof(std::uint64_t) <= kMapLineBuffer;) {
      const std::uint64_t word = load_word(line + at);
      const std::uint64_t marks = bytes_below(word, '!') | bytes_equal(word, ':') | bytes_equal(word, '_');
      if (marks == 0) {
        at += sizeof word;
        continue;
      }
      const std::size_t found = at + first_marked_byte(marks);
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
      if (out == nullptr) return kNoRoom;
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
    out = put_line_end(label + label_size);
    ++lines;
    line += consumed;
  }
  if (out != nullptr) list.commit(out, lines);
  return static_cast<std::size_t>(line - raw.data());
}

}  // namespace

MapLineScan scan_map_line(std::string_view line) {
  MapLineScan scan;
  std::size_t at = 0;
  const std::size_t end = line.size();
  while (at < end && is_white_space(line[at])) ++at;

  std::size_t counted = 0;
  bool negative = false;
  if (at < end && (line[at] == '+' || line[at] == '-')) {
    negative = line[at] == '-';
    ++at;
    counted = 1;
  }
  // A 0x or 0X prefix is always taken and does not count toward the field width.
  if (at + 1 < end && line[at] == '0' && (line[at + 1] == 'x' || line[at + 1] == 'X')) {
    at += 2;
  }
  std::uint32_t value = 0;
  bool any_digit = false;
  for (; counted < kAddressFieldWidth && at < end; ++at, ++counted) {
    const std::uint8_t digit = hex_digit_value(line[at]);
    if (digit == kNotHex) break;
    value = value * 16u + digit;
    any_digit = true;
  }
  if (!any_digit) return scan;
  scan.address = negative ? 0u - value : value;
  scan.count = 1;

  while (at < end && is_white_space(line[at])) ++at;
  if (at == end) return scan;
  std::size_t label_end = at;
  while (label_end < end && !is_white_space(line[label_end])) ++label_end;
  scan.label = line.substr(at, label_end - at);
  scan.count = 2;
  return scan;
}

std::size_t format_label_text_into(std::uint32_t address, std::string_view label, char* out) {
  char* const next = put_bank_and_offset(address, out);
  std::memcpy(next, label.data(), label.size());
  return static_cast<std::size_t>(next + label.size() - out);
}

std::string format_label_line(std::uint32_t address, std::string_view label) {
  std::string line(kLabelTextFieldChars + label.size(), '\0');
  line.resize(format_label_text_into(address, label, line.data()));
  line += '\n';
  return line;
}

MapLineVerdict classify_map_line(std::string_view line) {
  if (const void* nul = std::memchr(line.data(), '\0', line.size())) {
    line = line.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
  }
  MapLineVerdict verdict;
  if (std::memchr(line.data(), ':', line.size()) != nullptr) {
    verdict.kind = MapLineKind::Colon;
    return verdict;
  }
  verdict.scan = scan_map_line(line);
  if (verdict.scan.count == 0) {
    verdict.kind = MapLineKind::EndOfList;
  } else if (holds_marker_text(line)) {
    verdict.kind = MapLineKind::Marker;
  } else if (verdict.scan.count == 1) {
    verdict.kind = MapLineKind::AddressOnly;
  } else {
    verdict.kind = MapLineKind::Symbol;
  }
  return verdict;
}

MapLineSplit next_map_line(std::string_view raw, bool at_end) {
  // A map line uses at most 128 raw bytes: 127 characters, the last an LF written as CR LF.
  const std::size_t window = std::min(raw.size(), kMapLineMaxChars + 1);
  if (const void* found = std::memchr(raw.data(), '\n', window)) {
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - raw.data());
    const std::size_t length = lf > 0 && raw[lf - 1] == '\r' ? lf - 1 : lf;
    if (length + 1 <= kMapLineMaxChars) {
      return {lf + 1, raw.substr(0, length)};
    }
    // Too long for the buffer: its first 127 characters, none of them a line end, form a piece.
    return {kMapLineMaxChars, raw.substr(0, kMapLineMaxChars)};
  }
  if (raw.size() > kMapLineMaxChars) {
    return {kMapLineMaxChars, raw.substr(0, kMapLineMaxChars)};
  }
  // Fewer than 128 bytes and no LF: a whole last line only if nothing follows.
  if (!at_end || raw.empty()) {
    return {};
  }
  return {raw.size(), raw};
}

MapReadStatus read_map_stream(const MapByteSource& source, LabelList& list, std::size_t block_bytes) {
  // Room for an unfinished map line carried over from the previous block, then the next block.
  constexpr std::size_t kCarryBytes = kMapLineMaxChars + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCarryBytes + block_bytes]);
  if (!buffer) return MapReadStatus::OutOfMemory;

  // Formats the label line straight into the list.
  const auto append_label_line = [&list](std::uint32_t address, std::string_view label) {
    const LabelList::Room room = list.room(kLabelTextFieldChars + label.size() + kLineEndBytes);
    if (room.begin == nullptr) return false;
    list.commit(put_line_end(room.begin + format_label_text_into(address, label, room.begin)), 1);
    return true;
  };
  std::size_t held = 0;
  bool at_end = false;
  while (true) {
    const std::ptrdiff_t delivered = source(buffer.get() + held, block_bytes);
    if (delivered < 0) return MapReadStatus::CannotRead;
    at_end = delivered == 0;
    held += static_cast<std::size_t>(delivered);

    std::size_t used = 0;
    while (true) {
      const std::size_t plain = take_plain_symbol_lines({buffer.get() + used, held - used}, list);
      if (plain == kNoRoom) return MapReadStatus::OutOfMemory;
      used += plain;
      // The input ends at its first Ctrl-Z. A plain symbol line holds none, so it is looked for
      // only where the next map line can lie.
      const std::size_t window = std::min(held - used, kMapLineMaxChars + 1);
      if (const void* stop = std::memchr(buffer.get() + used, kEndOfInputByte, window)) {
        held = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer.get());
        at_end = true;
      }
      const MapLineSplit split = next_map_line({buffer.get() + used, held - used}, at_end);
      if (split.consumed == 0) break;
      used += split.consumed;
      const MapLineVerdict verdict = classify_map_line(split.line);
      if (verdict.kind == MapLineKind::EndOfList) return MapReadStatus::Read;
      if (verdict.kind == MapLineKind::Symbol) {
        if (!append_label_line(verdict.scan.address, verdict.scan.label)) return MapReadStatus::OutOfMemory;
      }
    }
    if (at_end) return MapReadStatus::Read;
    std::memmove(buffer.get(), buffer.get() + used, held - used);
    held -= used;
  }
}

}  // namespace kestrolm
