// Reading the map file, the same on every platform through the calls of system.h: a large
// regular file is cut into pieces (map_reader.h) that several threads share out, where the run
// may use several processors (on Linux); parsing the lines and filling fresh memory with label
// lines is most of a run. A small map, a pipe, or a run on one processor is read in one go.
#include "map_file.h"

#include <algorithm>

#include "list_memory.h"
#include "system.h"

namespace kestrolm {

namespace {

// A map is cut into pieces of about this size, each filling about one huge page of label lines.
// Small ones let threads that are running share out the pieces of one that is held up.
constexpr std::uint64_t kPieceBytes = kHugePageBytes;
// The most threads a map is read by. Beyond this the writing of the symbol file, which one
// thread does, is most of the run.
constexpr std::size_t kMostReadingThreads = 8;

// Reads the map of `map_bytes` bytes in `pieces` pieces on `threads` threads into a list of its
// own, whose lines `list` then takes: a reading that runs out of memory leaves `list` as it was,
// and every piece's memory is given back before the map is read again.
MapReadStatus read_on_threads(InputFile& input, std::uint64_t map_bytes, std::size_t pieces, std::size_t threads,
                              LabelList& list) {
  LabelList lines;
  const MapReadStatus status = read_map_in_pieces(
      [&input](std::uint64_t offset, char* into, std::size_t capacity) {
        return read_input_at(input, offset, into, capacity);
      },
      map_bytes, pieces, lines,
      [threads](std::size_t count, FunctionRef<void(std::size_t)> job) { run_jobs(threads, count, job); });
  if (status != MapReadStatus::Read) return status;
  return list.take_lines_of(lines) ? MapReadStatus::Read : MapReadStatus::OutOfMemory;
}

}  // namespace

MapReadStatus read_map_file(const char* path, LabelList& list) {
  InputHandle map;
  InputFacts facts;
  // A map in a named pipe is read as its writer gives it.
  switch (open_input(path, PipeOpening::WaitsForWriter, map, facts)) {
    case InputOpening::Opened: break;
    case InputOpening::CannotOpen: return MapReadStatus::CannotOpen;
    case InputOpening::OutOfMemory: return MapReadStatus::OutOfMemory;
  }
  InputFile& input = *map;
  // Only a regular file has a length to cut into pieces; a pipe or a device is read as it comes.
  const bool measured = facts.regular && facts.end >= 0;
  const auto map_bytes = measured ? static_cast<std::uint64_t>(facts.end) : 0;
  const std::size_t pieces = static_cast<std::size_t>(std::max<std::uint64_t>(map_bytes / kPieceBytes, 1));
  const std::size_t threads = pieces > 1 ? std::min({usable_processors(), kMostReadingThreads, pieces}) : 1;
  if (threads > 1) {
    // Several threads take more memory than one: their stacks, their buffers and a list for each
    // piece, and how much at once depends on how they happen to run. So where memory runs out on
    // them, the map is read again in one go, in the least memory a reading takes, and the least
    // memory a map converts in is one threshold: the one-go reading's.
    share_one_heap_among_threads();
    const MapReadStatus status = read_on_threads(input, map_bytes, pieces, threads, list);
    if (status != MapReadStatus::OutOfMemory) return status;
  }
  if (measured) list.expect_map_bytes(static_cast<std::size_t>(map_bytes));
  return read_map_stream([&input](char* into, std::size_t capacity) { return read_input(input, into, capacity); },
                         list);
}

}  // namespace kestrolm
