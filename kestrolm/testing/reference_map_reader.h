#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "map_pieces.h"
#include "map_reader.h"

// Test-only helpers for checking the map reader.
namespace kestrolm {

// The label lines of a whole map, found the slow and obvious way: one byte at a time through a
// 128-character line buffer, exactly as the map rules read, with the label line made by
// snprintf. It shares no code with the real reader, which the tests and the fuzz target compare
// against it.
std::vector<std::string> reference_label_lines(std::string_view map);

// True when `line` has the form of a label line: a bank of 2 to 4 upper-case hex digits, a
// colon, 4 upper-case hex digits, one blank, 1 to 126 label bytes that are neither white space
// nor NUL, and one LF.
bool has_label_line_form(std::string_view line);

// The label lines that the real reader appends for `map`, fed to read_map_stream in pieces of
// `piece` bytes through blocks of `block` bytes; `status` is the reader's result.
std::vector<std::string> read_label_lines(std::string_view map, std::size_t piece, std::size_t block,
                                          MapReadStatus& status);

// The pieces of read_map_in_pieces read one after the other: the first first, or the last first,
// so that no piece is yet known to lie behind the end of the list when it is read.
inline constexpr auto kInOrder = [](std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t i = 0; i < count; ++i) job(i);
};
inline constexpr auto kLastFirst = [](std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t i = count; i > 0; --i) job(i - 1);
};

// The label lines that read_map_in_pieces appends for `map` cut into `pieces` pieces, each read
// in reads of at most `piece` bytes through blocks of `block` bytes, the pieces one after the
// other, the last first when `backwards`; `status` is the reader's result. Given `handed_on`,
// the reading hands its pieces to a sink, which appends their bytes there.
std::vector<std::string> read_label_lines_in_pieces(std::string_view map, std::size_t pieces, std::size_t piece,
                                                    std::size_t block, bool backwards, MapReadStatus& status,
                                                    std::string* handed_on = nullptr);

// Reads `map` with the real reader, fed in reads of `piece` bytes through blocks of `block`
// bytes: whole, cut into `pieces` pieces read in map order, and cut into pieces of about three
// bytes (up to 64 of them) read the last first. Checks what must hold for every input: the same
// label lines as the reference reader, in the same order, each of label-line form, and nothing
// changed by bytes after a Ctrl-Z. Returns an empty string when all holds, else what failed.
std::string check_map_reader(std::string_view map, std::size_t piece, std::size_t block, std::size_t pieces);

}  // namespace kestrolm
