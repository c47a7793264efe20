#include "map_reader.h"

#include "plain_symbol_lines.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace kestrolm {

namespace {

constexpr std::string_view kMarkerTexts[] = {"_BEG_", "_END_", "_START"};
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Character classes by table, fixed whatever the locale says: a table look-up per byte keeps
// the scan free of branches that random hex digits and label lengths would mispredict.
constexpr std::array<bool, 256> kWhiteSpace = [] {
  std::array<bool, 256> table{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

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

namespace {

// The first LF or Ctrl-Z in `bytes`, or nullptr.
const char* first_line_end_or_stop(std::string_view bytes) {
  for (const char& c : bytes) {
    if (c == '\n' || c == kEndOfInputByte) return &c;
  }
  return nullptr;
}

}  // namespace

MapPieceEnd read_map_piece(const MapByteSource& source, std::uint64_t start, std::uint64_t boundary, LabelList& list,
                           std::size_t block_bytes) {
  // Room for an unfinished map line carried over from the previous block, then the next block.
  constexpr std::size_t kCarryBytes = kMapLineMaxChars + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCarryBytes + block_bytes]);
  if (!buffer) return MapPieceEnd::OutOfMemory;

  // Formats the label line straight into the list.
  const auto append_label_line = [&list](std::uint32_t address, std::string_view label) {
    const LabelList::Room room = list.room(kLabelTextFieldChars + label.size() + kSymbolFileLineEnd.size());
    if (room.begin == nullptr) return false;
    list.commit(put_symbol_file_line_end(room.begin + format_label_text_into(address, label, room.begin)), 1);
    return true;
  };
  // The map offset of buffer[0]. A piece after the first is read from the byte before its start,
  // so that an LF there tells that a map line begins right at the start.
  std::uint64_t base = start == 0 ? 0 : start - 1;
  bool skipping = start > 0;
  // Whether the next map line begins right after an LF: only there can a piece end, since only
  // an LF ends a map line whatever came before it.
  bool after_line_feed = true;
  std::size_t held = 0;
  while (true) {
    const std::ptrdiff_t delivered = source(buffer.get() + held, block_bytes);
    if (delivered < 0) return MapPieceEnd::CannotRead;
    bool at_end = delivered == 0;
    held += static_cast<std::size_t>(delivered);

    std::size_t used = 0;
    if (skipping) {
      // The rest of the map line that the piece before this one ends with.
      const char* const found = first_line_end_or_stop({buffer.get(), held});
      if (found == nullptr) {
        if (at_end) return MapPieceEnd::EndOfInput;
        base += held;
        held = 0;
        continue;
      }
      if (*found == kEndOfInputByte) return MapPieceEnd::EndOfInput;
      used = static_cast<std::size_t>(found - buffer.get()) + 1;
      skipping = false;
    }
    while (true) {
      if (after_line_feed && base + used >= boundary) return MapPieceEnd::Boundary;
      // The quick loop takes whole lines, so it is kept to the bytes before the boundary.
      const std::uint64_t before_boundary = boundary > base ? boundary - base : 0;
      const std::size_t quick_end = before_boundary < held ? static_cast<std::size_t>(before_boundary) : held;
      if (quick_end > used) {
        const std::size_t plain = take_plain_symbol_lines({buffer.get() + used, quick_end - used}, list);
        if (plain == kNoListRoom) return MapPieceEnd::OutOfMemory;
        if (plain > 0) {
          used += plain;
          after_line_feed = true;
          continue;
        }
      }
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
      after_line_feed = buffer[used - 1] == '\n';
      const MapLineVerdict verdict = classify_map_line(split.line);
      if (verdict.kind == MapLineKind::EndOfList) return MapPieceEnd::EndOfList;
      if (verdict.kind == MapLineKind::Symbol) {
        if (!append_label_line(verdict.scan.address, verdict.scan.label)) return MapPieceEnd::OutOfMemory;
      }
    }
    if (at_end) return MapPieceEnd::EndOfInput;
    std::memmove(buffer.get(), buffer.get() + used, held - used);
    base += used;
    held -= used;
  }
}

MapReadStatus read_map_stream(const MapByteSource& source, LabelList& list, std::size_t block_bytes) {
  switch (read_map_piece(source, 0, kWholeMap, list, block_bytes)) {
    case MapPieceEnd::Boundary:
    case MapPieceEnd::EndOfInput:
    case MapPieceEnd::EndOfList: return MapReadStatus::Read;
    case MapPieceEnd::CannotRead: return MapReadStatus::CannotRead;
    case MapPieceEnd::OutOfMemory: return MapReadStatus::OutOfMemory;
  }
  return MapReadStatus::CannotRead;
}

}  // namespace kestrolm
