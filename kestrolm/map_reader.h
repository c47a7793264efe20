#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "label_list.h"

namespace kestrolm {

// A map is read through a line buffer of 128 characters, its terminator included, so one map line
// holds at most 127 characters, its LF included. Longer lines of the file arrive in pieces.
inline constexpr std::size_t kMapLineBuffer = 128;
inline constexpr std::size_t kMapLineMaxChars = kMapLineBuffer - 1;

// The address field is read like "%08X": at most eight characters, a sign counting as one.
inline constexpr std::size_t kAddressFieldWidth = 8;

// The text of a label line is its label plus at most 10 characters: a bank of up to four
// digits, ':', four digits and ' '. The line end follows the text.
inline constexpr std::size_t kLabelTextFieldChars = 10;

// Ctrl-Z: the map ends at its first such byte.
inline constexpr char kEndOfInputByte = '\x1A';

// The map is read in blocks of this size: small enough that a block stays in the processor's
// cache from the read that copies it in to the parsing that reads it.
inline constexpr std::size_t kMapReadBlockBytes = 128 * 1024;

// The value of a hexadecimal digit of either case, or kNotHex.
inline constexpr std::uint8_t kNotHex = 0xFF;
std::uint8_t hex_digit_value(char c);

// Whether a map line holds one of the marker texts _BEG_, _END_ or _START, compared
// case-sensitively; the longest is six characters.
inline constexpr std::size_t kLongestMarker = 6;
bool holds_marker_text(std::string_view line);

// Writes "%02X:%04X " for the address's bank and offset; returns the end of what it wrote.
char* put_bank_and_offset(std::uint32_t address, char* out);

// What "%08X %s" makes of one map line: count 0 (no address), 1 (address only) or 2.
struct MapLineScan {
  int count = 0;
  std::uint32_t address = 0;
  std::string_view label;
};

MapLineScan scan_map_line(std::string_view line);

// Writes the text of a label line, "%02X:%04X %s" for the address's bank and offset and the
// label, without its LF, to `out`, which holds kLabelTextFieldChars + label.size() bytes;
// returns the bytes written.
std::size_t format_label_text_into(std::uint32_t address, std::string_view label, char* out);

// The label line for a symbol: bank (high 16 bits), colon, offset (low 16 bits), blank, label, LF.
std::string format_label_line(std::uint32_t address, std::string_view label);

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

// Decides what one map line is. A NUL hides the rest of the line from every test.
MapLineVerdict classify_map_line(std::string_view line);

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

enum class MapReadStatus { Read, CannotOpen, CannotRead, OutOfMemory };

// Delivers the next map bytes into `into`, at most `capacity` of them: returns the count, 0 at the
// end of the input, or -1 on a read error.
using MapByteSource = std::function<std::ptrdiff_t(char* into, std::size_t capacity)>;

// Reads a whole map from `source` in blocks of `block_bytes` and appends a label line to `list`
// for every symbol line, in map order, until the input or the symbol list ends.
MapReadStatus read_map_stream(const MapByteSource& source, LabelList& list,
                              std::size_t block_bytes = kMapReadBlockBytes);

// How the reading of a piece of a map ended.
enum class MapPieceEnd {
  Boundary,     // the next map line begins at or after the piece's boundary: the next piece's
  EndOfInput,   // the end of the map, or its first Ctrl-Z
  EndOfList,    // a line that ends the symbol list
  CannotRead,
  OutOfMemory,
};

// The boundary of the last piece: the map's end, wherever that is.
inline constexpr std::uint64_t kWholeMap = ~std::uint64_t{0};

// Reads one piece of a map, the map lines that begin at offsets from `start` up to `boundary`
// (excluded), and appends their label lines to `list` in map order. A map line after the first
// begins right after an LF, so pieces are cut there: the piece's first line is the first that
// begins at `start` or later right after an LF, and its last the one whose LF ends at
// `boundary` or later. Every LF ends a map line, so pieces cut at the same offsets meet without a
// gap or an overlap. `source` delivers the map from offset 0 for the first piece (`start` 0),
// else from offset start - 1.
MapPieceEnd read_map_piece(const MapByteSource& source, std::uint64_t start, std::uint64_t boundary, LabelList& list,
                           std::size_t block_bytes);

// Opens the map file at `path`, reads it as read_map_stream does and closes it. A directory is a
// map that cannot be opened. On Linux through the system's own calls, on several threads for a
// large map (map_file_linux.cpp); on the other POSIX systems through the calls they all have
// (map_file_posix.cpp); on Windows through the C runtime's streams (map_file_windows.cpp).
MapReadStatus read_map_file(const char* path, LabelList& list);

}  // namespace kestrolm
