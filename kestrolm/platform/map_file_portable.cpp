// The map's reading where the run has one thread (the POSIX build, Windows): in one go, and the
// symbol file written once it is read.
#include "map_file.h"
#include "map_input.h"

namespace kestrolm {

MapReadStatus read_open_map(InputFile& input, const InputFacts& facts, LabelList& list, SymbolFileAhead&) {
  return read_map_in_one_go(input, facts, list);
}

}  // namespace kestrolm
