#include "map_line_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrolm {

namespace {

constexpr std::string_view kMarkerTexts[] = {"_BEG_", "_END_", "_START"};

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

}  // namespace

MapLineSplit next_map_line(std::string_view raw, bool at_end) {
  // A map line uses at most 128 raw bytes: 127 characters, the last an LF written as CR LF.
  const std::size_t window = std::min(raw.size(), kMapLineBuffer);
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

std::uint8_t hex_digit_value(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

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

bool holds_marker_text(std::string_view line) {
  for (std::size_t at = line.find('_'); at != std::string_view::npos; at = line.find('_', at + 1)) {
    const std::string_view rest = line.substr(at);
    for (const std::string_view marker : kMarkerTexts) {
      if (rest.starts_with(marker)) return true;
    }
  }
  return false;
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

}  // namespace kestrolm
