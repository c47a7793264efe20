/*
 * Checks the map readers against a plain parser that works out the expected label lines one
 * character at a time. The same in-memory bytes go through read_map_stream and read_map_in_pieces,
 * by callbacks that deliver at most `piece` bytes a call. Each reading fills a list of its own,
 * which is turned into strings ending in LF so that the results compare directly. The check
 * returns an empty string on agreement, otherwise a description of the first failure it meets.
 */
#include "reference_map_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "label_list_lines.h"

namespace kestrolm {

namespace {

// The most pieces a map is cut into for a check: enough for pieces of a few bytes in the maps
// that tests and fuzzing use.
constexpr std::size_t kManyPieces = 64;

// Unlike std::isspace, this does not depend on the locale and takes bytes above 0x7F, which may be
// negative as char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::vector<std::string> reference_label_lines(std::string_view map) {
  std::vector<std::string> result;
  std::size_t next = 0;
  // A Ctrl-Z is looked at but not consumed, so once it is reached every later test reports the end
  // too.
  const auto input_ended = [&] { return next >= map.size() || map[next] == '\x1A'; };
  while (true) {
    // Read one map line: up to and including an LF, at most 127 characters.
    std::string line;
    // The rest of a longer line is not dropped but read as the next line: 200 characters before an
    // LF become 127, then 73 and the LF.
    while (line.size() < 127 && !input_ended()) {
      const char c = map[next++];
      if (c == '\r' && !input_ended() && map[next] == '\n') continue;
      line += c;
      if (c == '\n') break;
    }
    if (line.empty()) break;
    // Cutting before the searches below means that a colon or marker after a null byte has no
    // effect.
    line = line.substr(0, line.find('\0'));

    // This comes before the address test, so a heading with a colon is skipped, where a line
    // without digits would end the list.
    if (contains(line, ":")) continue;

    // "%08X %s"
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) i++;
    // A sign uses up one of the eight places, but a 0x prefix does not: seven digits may follow
    // "-", eight may follow "0x".
    int width = 8;
    bool minus = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) {
      minus = line[i] == '-';
      i++;
      width--;
    }
    if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) i += 2;
    std::uint32_t address = 0;
    int digits = 0;
    while (digits < width && i < line.size() && hex_value(line[i]) >= 0) {
      address = address * 16 + static_cast<std::uint32_t>(hex_value(line[i]));
      i++;
      digits++;
    }
    // A blank line ends the list too. "Fred" does not: F is taken as the address and "red" as the
    // label, giving "00:000F red".
    if (digits == 0) break;  // the end of the symbol list
    // Two's complement, so "-1" becomes FFFFFFFF and is written as FFFF:FFFF.
    if (minus) address = ~address + 1;
    while (i < line.size() && is_space(line[i])) i++;
    std::string label;
    while (i < line.size() && !is_space(line[i])) label += line[i++];

    // The whole line is searched, not just the label, and only after the address test: a marker
    // line without an address ends the list.
    if (contains(line, "_BEG_") || contains(line, "_END_") || contains(line, "_START")) continue;
    if (label.empty()) continue;

    // The longest result fits: 10 characters up to the space, a label of 126, the LF and the
    // terminating null make 138.
    char text[200];
    const int length = std::snprintf(text, sizeof text, "%02X:%04X %s\n", static_cast<unsigned>(address >> 16),
                                     static_cast<unsigned>(address & 0xFFFF), label.c_str());
    result.emplace_back(text, static_cast<std::size_t>(length));
  }
  return result;
}

bool has_label_line_form(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 4) return false;
  for (std::size_t i = 0; i < colon; i++) {
    if (!is_upper_hex(line[i])) return false;
  }
  // The shortest form after the bank digits is a colon, four digits, a space, one label character
  // and the LF: "80:8000 A" with its LF is 2 + 8 bytes.
  if (line.size() < colon + 8) return false;
  for (std::size_t i = colon + 1; i < colon + 5; i++) {
    if (!is_upper_hex(line[i])) return false;
  }
  if (line[colon + 5] != ' ' || line.back() != '\n') return false;
  const std::string_view label = line.substr(colon + 6, line.size() - colon - 7);
  // 126 is the 127-character line limit less at least one address digit.
  if (label.empty() || label.size() > 126) return false;
  for (const char c : label) {
    if (is_space(c) || c == '\0') return false;
  }
  return true;
}

std::vector<std::string> read_label_lines(std::string_view map, std::size_t piece, std::size_t block,
                                          MapReadStatus& status) {
  std::size_t offset = 0;
  LabelList list;
  status = read_map_stream(
      [&](char* into, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t size = std::min({piece, capacity, map.size() - offset});
        std::copy_n(map.data() + offset, size, into);
        offset += size;
        return static_cast<std::ptrdiff_t>(size);
      },
      list, block);
  return label_list_lines(list);
}

// `pieces` is how many parts the map is cut into, `piece` the most bytes a single read delivers;
// both are std::size_t, so swapped arguments would still compile.
std::vector<std::string> read_label_lines_in_pieces(std::string_view map, std::size_t pieces, std::size_t piece,
                                                    std::size_t block, bool backwards, MapReadStatus& status,
                                                    std::string* handed_on) {
  LabelList list;
  // This dereferences handed_on, which may be null; the sink is therefore passed on only when it
  // is not.
  const auto take = [handed_on](const LabelList& lines) { *handed_on += label_list_bytes(lines); };
  const PieceLinesSink sink(take);
  status = read_map_in_pieces(
      [&](std::uint64_t offset, char* into, std::size_t capacity) -> std::ptrdiff_t {
        // Without this test, an offset past the end would make the subtraction below wrap round to
        // a huge size.
        if (offset >= map.size()) return 0;
        const std::size_t size = std::min({piece, capacity, map.size() - static_cast<std::size_t>(offset)});
        std::copy_n(map.data() + offset, size, into);
        return static_cast<std::ptrdiff_t>(size);
      },
      map.size(), pieces, list, backwards ? PieceRunner(kLastFirst) : PieceRunner(kInOrder), block,
      handed_on != nullptr ? &sink : nullptr);
  return label_list_lines(list);
}

namespace {

// What differs between the label lines a reader gave and the reference's, or nothing.
std::string difference(const char* reader, const std::vector<std::string>& got,
                       const std::vector<std::string>& reference) {
  if (got == reference) return {};
  std::size_t i = 0;
  while (i < got.size() && i < reference.size() && got[i] == reference[i]) ++i;
  return std::string(reader) + ": label line " + std::to_string(i) + " differs: gives " +
         (i < got.size() ? "'" + got[i] + "'" : "nothing") + ", reference " +
         (i < reference.size() ? "'" + reference[i] + "'" : "nothing");
}

}  // namespace

// The second cutting uses a third of the map's length as its count, held between 2 and 64: 30
// bytes give 10 pieces, 300 give 64.
std::string check_map_reader(std::string_view map, std::size_t piece, std::size_t block, std::size_t pieces) {
  MapReadStatus status = MapReadStatus::Read;
  const std::vector<std::string> fast = read_label_lines(map, piece, block, status);
  if (status != MapReadStatus::Read) return "the reader did not finish";
  const std::vector<std::string> reference = reference_label_lines(map);
  if (std::string failed = difference("whole map", fast, reference); !failed.empty()) return failed;
  // The given number of pieces, read in map order, then pieces of a few bytes each, read the
  // last first, so that boundaries land everywhere and no piece counts on the one before.
  const std::size_t many = std::clamp<std::size_t>(map.size() / 3, 2, kManyPieces);
  // Each reading hands its pieces on too, as the symbol file written ahead takes them: in map
  // order, they are the symbol file's bytes.
  for (const auto& [count, backwards] : {std::pair{pieces, false}, std::pair{many, true}}) {
    // The sink appends, so each reading needs a fresh string.
    std::string handed_on;
    const std::vector<std::string> joined =
        read_label_lines_in_pieces(map, count, piece, block, backwards, status, &handed_on);
    const std::string reader = std::to_string(count) + " pieces" + (backwards ? ", last first" : "");
    if (status != MapReadStatus::Read) return reader + ": the reader did not finish";
    if (std::string failed = difference(reader.c_str(), joined, reference); !failed.empty()) return failed;
    std::string file;
    for (const std::string& line : joined) file += line.substr(0, line.size() - 1) + "\r\n";
    if (handed_on != file) return reader + ": the lines handed on are not the lines read";
  }
  // Checking this one result is enough, since the others have already been found equal to the same
  // reference.
  for (const std::string& line : fast) {
    if (!has_label_line_form(line)) return "not a label line: '" + line + "'";
  }
  if (map.find('\x1A') == std::string_view::npos) {
    // The literal is split because the hex escape would otherwise take in the digits that follow
    // it.
    const std::string extended = std::string(map) +
                                 "\x1A"
                                 "00808000 AfterCtrlZ\n";
    if (read_label_lines(extended, piece, block, status) != fast) return "bytes after a Ctrl-Z changed the result";
  }
  return {};
}

}  // namespace kestrolm
