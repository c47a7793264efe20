#include "plain_symbol_lines_loop.h"

namespace kestrolm {

// Chooses the word loop for the reader on processors without a faster loop (all but x86-64):
// plain symbol lines taken eight bytes at a time.
std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list) {
  return take_plain_symbol_lines_by_words(raw, list);
}

std::string_view chosen_plain_line_loop() { return "words"; }

}  // namespace kestrolm
