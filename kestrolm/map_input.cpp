// The open map's bytes, the same on every platform through the calls of system.h; parsing the
// lines and filling fresh memory with label lines is most of a run.
#include "map_input.h"

namespace kestrolm {

std::ptrdiff_t read_map_bytes(InputFile& input, const InputFacts& facts, std::uint64_t offset, char* into,
                              std::size_t capacity) {
  const std::ptrdiff_t got = read_input(input, offset, into, capacity);
  const bool cut_short =
      got == 0 && capacity > 0 && facts.regular && facts.end >= 0 && offset < static_cast<std::uint64_t>(facts.end);
  return cut_short ? -1 : got;
}

MapReadStatus read_map_in_one_go(InputFile& input, const InputFacts& facts, LabelList& list) {
  // Only a regular file has a length to plan the list's memory by.
  if (facts.regular && facts.end >= 0) list.expect_map_bytes(static_cast<std::size_t>(facts.end));
  std::uint64_t offset = 0;
  return read_map_stream(
      [&input, &facts, &offset](char* into, std::size_t capacity) {
        const std::ptrdiff_t got = read_map_bytes(input, facts, offset, into, capacity);
        if (got > 0) offset += static_cast<std::uint64_t>(got);
        return got;
      },
      list);
}

}  // namespace kestrolm
