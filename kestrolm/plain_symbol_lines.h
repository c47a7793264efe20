#pragma once

#include <cstddef>
#include <string_view>

#include "label_list.h"

// The quick way through the usual map line, apart from the line rules in map_line_rules.h.
//
// What it guarantees: it takes only plain symbol lines, and makes of each exactly the label line
// that the rules would make: eight hex digits, blanks or tabs, a label of bytes from 21 to FF
// that holds no colon, and the line end (LF or CR LF) as the line's 127th character at the
// latest. A plain line whose label holds a marker text it takes and skips, as the rules do.
// Every other line is left to the general reader. It looks at no byte more than 128 bytes
// after a line's start.
//
// One loop (plain_symbol_lines_loop.h) does this with the byte tests of the processor: eight
// bytes at a time in a machine word of either byte order (plain_symbol_lines_words.cpp), or on
// x86-64 sixteen at a time with SSE2, which every x86-64 processor has
// (plain_symbol_lines_sse2.cpp). The build chooses by processor: the SSE2 file on x86-64, and
// plain_symbol_lines_portable.cpp, which chooses the word loop, everywhere else.
//
// What guards it: the unit tests and the fuzz target compare every map they read with the
// byte-at-a-time reference reader, which shares no code with the loop, and where the chosen loop
// is not the word loop the unit tests feed both the same bytes and compare what they take and
// write.
namespace kestrolm {

inline constexpr std::size_t kNoListRoom = ~std::size_t{0};

// Takes the plain symbol lines at the front of `raw` at once and writes their label lines
// straight into the list's free room. Stops at the first other line and where fewer than a line
// buffer's worth of bytes are left. Returns the bytes consumed, always whole lines each ending
// in LF, or kNoListRoom when memory ran out.
std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list);

// The loop that take_plain_symbol_lines runs on this processor: "sse2" or "words".
std::string_view chosen_plain_line_loop();

}  // namespace kestrolm
