// libFuzzer target: arbitrary bytes as a map. The first byte chooses how the map is cut into
// reads and blocks, so carried-over lines and every block boundary get exercised; the rest is
// the map, read whole and cut into pieces as the threads of a run read it: 2 to 8 pieces (by the
// map's length), and pieces of a few bytes. Any difference from the reference reader, or any
// line out of form, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reference_map_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + (data[0] & 0x0Fu) * 17;  // 1 to 256 bytes a read
  const std::size_t block = 1 + (data[0] >> 4) * 19;     // 1 to 286 bytes a block
  const std::string_view map(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t pieces = 2 + map.size() % 7;
  const std::string failure = kestrolm::check_map_reader(map, piece, block, pieces);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
