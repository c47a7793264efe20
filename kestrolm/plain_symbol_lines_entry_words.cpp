#include "plain_symbol_lines_loop.h"

namespace kestrolm {

// On processors without a faster loop (all but x86-64), the reader takes plain symbol lines
// eight bytes at a time.
std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list) {
  return take_plain_symbol_lines_by_words(raw, list);
}

}  // namespace kestrolm
