#pragma once

// The rules of a map line: what a line of the map is, what it holds, and what it gives. Read top
// to bottom, these are the answers to what a user may ask about a map: which lines give a
// symbol, which are skipped, and which end the symbol list.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrolm {

// A map is read through a line buffer of 128 characters, its terminator included, so one map line
// holds at most 127 characters, its LF included. Longer lines of the file arrive in pieces.
inline constexpr std::size_t kMapLineBuffer = 128;
inline constexpr std::size_t kMapLineMaxChars = kMapLineBuffer - 1;

// Ctrl-Z: the map ends at its first such byte.
inline constexpr char kEndOfInputByte = '\x1A';

// One map line taken from the front of raw map bytes.
struct MapLineSplit {
  std::size_t consumed = 0;  // raw bytes used up; 0 when no complete map line is held
  std::string_view line;     // the map line without its line end
};

// Takes the next map line from `raw`, which holds the unread map bytes (Ctrl-Z and what follows
// already cut off). CR LF counts as LF; a line of more than 127 characters comes in pieces.
// `at_end` says no bytes follow `raw`; until then a line that `raw` may not yet hold whole is
// left for the next call.
MapLineSplit next_map_line(std::string_view raw, bool at_end);

// The address field is read like "%08X": at most eight characters, a sign counting as one.
inline constexpr std::size_t kAddressFieldWidth = 8;

// The value of a hexadecimal digit of either case, or kNotHex.
inline constexpr std::uint8_t kNotHex = 0xFF;
std::uint8_t hex_digit_value(char c);

// What "%08X %s" makes of one map line: count 0 (no address), 1 (address only) or 2.
struct MapLineScan {
  int count = 0;
  std::uint32_t address = 0;
  std::string_view label;
};

MapLineScan scan_map_line(std::string_view line);

// Whether a map line holds one of the marker texts _BEG_, _END_ or _START, compared
// case-sensitively; the longest is six characters.
inline constexpr std::size_t kLongestMarker = 6;
bool holds_marker_text(std::string_view line);

enum class MapLineKind {
  Colon,        // holds a colon: skipped
  EndOfList,    // yields no address: nothing after it is read
  Marker,       // holds _BEG_, _END_ or _START: skipped
  AddressOnly,  // an address and no label: skipped
  Symbol,       // gives one label line
};

struct MapLineVerdict {
  MapLineKind kind = MapLineKind::EndOfList;
  MapLineScan scan;
};

// Decides what one map line is, testing in this order: a colon, the scan, the markers. A NUL
// hides the rest of the line from every test.
MapLineVerdict classify_map_line(std::string_view line);

}  // namespace kestrolm
