#pragma once

#include <cstddef>
#include <string_view>

#include "label_list.h"
#include "map_reader.h"

// The quick way through the usual map line, apart from the line rules in map_reader.cpp.
//
// What it guarantees: it takes only plain symbol lines, and makes of each exactly the label line
// that the rules would make: eight hex digits, blanks or tabs, a label of bytes from 21 to FF
// that holds no colon and no marker text, and the line end (LF or CR LF) as the line's 127th
// character at the latest. Every other line is left to the general reader. It looks at no byte
// more than 128 bytes after a line's start.
//
// There are two loops that take exactly the same lines and write exactly the same bytes: a
// portable one that tests eight bytes at a time in a machine word, and on x86-64 one that tests
// sixteen at a time with SSE2, which every x86-64 processor has (plain_symbol_lines_sse2.cpp).
// The build chooses the one the reader uses.
//
// What guards them: the unit tests and the fuzz target compare every map they read with the
// byte-at-a-time reference reader, which shares no code with either loop, and the unit tests
// feed both loops the same bytes and compare what they take and write.
namespace kestrolm {

inline constexpr std::size_t kNoListRoom = ~std::size_t{0};

// Room the loops ask of the list for each plain symbol line: bank and offset, the label with
// what a block copy writes past it, CR LF.
inline constexpr std::size_t kPlainLineRoom = kLabelTextFieldChars + kMapLineMaxChars + 32;

// Takes the plain symbol lines at the front of `raw` at once and writes their label lines
// straight into the list's free room. Stops at the first other line and where fewer than a line
// buffer's worth of bytes are left. Returns the bytes consumed, always whole lines each ending
// in LF, or kNoListRoom when memory ran out. The loop the build chose.
std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list);

// The portable loop, eight bytes at a time.
std::size_t take_plain_symbol_lines_by_words(std::string_view raw, LabelList& list);

}  // namespace kestrolm
