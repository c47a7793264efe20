// Opening the map file, the same on every platform through the calls of system.h; the platform's
// own file (map_file_linux.cpp, map_file_portable.cpp) reads it.
#include "map_file.h"

namespace kestrolm {

MapReadStatus read_map_file(const char* path, LabelList& list, SymbolFileAhead& ahead) {
  InputHandle map;
  InputFacts facts;
  // A map in a named pipe is read as its writer gives it.
  switch (open_input(path, PipeOpening::WaitsForWriter, map, facts)) {
    case InputOpening::Opened: break;
    case InputOpening::CannotOpen: return MapReadStatus::CannotOpen;
    case InputOpening::OutOfMemory: return MapReadStatus::OutOfMemory;
  }
  return read_open_map(*map, facts, list, ahead);
}

}  // namespace kestrolm
