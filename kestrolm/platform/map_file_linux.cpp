// The map's reading on Linux: a large regular file is cut into pieces (map_reader.h) that
// several threads share out, where the run may use several processors, and the symbol file is
// written ahead, each piece's lines as soon as it and those before it are read, while the
// threads read on. A small map, a pipe, or a run on one processor is read in one go.
#include <malloc.h>

#include <algorithm>

#include "jobs.h"
#include "list_memory.h"
#include "map_file.h"
#include "map_input.h"
#include "map_pieces.h"

namespace kestrolm {

namespace {

// A map is cut into pieces of about this size, each filling about one huge page of label lines.
// Small ones let threads that are running share out the pieces of one that is held up.
constexpr std::uint64_t kPieceBytes = kHugePageBytes;
// The most threads a map is read by. Beyond this the writing of the symbol file, which one
// thread does, is most of the run.
constexpr std::size_t kMostReadingThreads = 8;
// Threads for each processor the run may use: a thread is often held up (its writing ahead
// waiting for the disk's queue, a page fault for its page), and another then takes its turn.
// Measured on two processors: two threads took 12 to 24 ms on map A, four 12.5 to 14.5 ms.
constexpr std::size_t kReadingThreadsPerProcessor = 2;

// Reads the map of `map_bytes` bytes in `pieces` pieces on `threads` threads into a list of its
// own, whose lines `list` then takes: a reading that runs out of memory leaves `list` as it was,
// and every piece's memory is given back before the map is read again. Where the symbol file is
// written ahead, each piece's lines go to it too.
MapReadStatus read_on_threads(InputFile& input, const InputFacts& facts, std::uint64_t map_bytes, std::size_t pieces,
                              std::size_t threads, LabelList& list, SymbolFileAhead* ahead) {
  LabelList lines;
  const auto write_ahead = [ahead](const LabelList& piece_lines) { ahead->write(piece_lines); };
  const PieceLinesSink sink(write_ahead);
  const MapReadStatus status = read_map_in_pieces(
      [&input, &facts](std::uint64_t offset, char* into, std::size_t capacity) {
        return read_map_bytes(input, facts, offset, into, capacity);
      },
      map_bytes, pieces, lines,
      [threads](std::size_t count, FunctionRef<void(std::size_t)> job) { run_jobs(threads, count, job); },
      kMapReadBlockBytes, ahead != nullptr ? &sink : nullptr);
  if (status != MapReadStatus::Read) return status;
  return list.take_lines_of(lines) ? MapReadStatus::Read : MapReadStatus::OutOfMemory;
}

}  // namespace

MapReadStatus read_open_map(InputFile& input, const InputFacts& facts, LabelList& list, SymbolFileAhead& ahead) {
  // Only a regular file has a length to cut into pieces; a pipe or a device is read as it comes.
  const auto map_bytes = facts.regular && facts.end >= 0 ? static_cast<std::uint64_t>(facts.end) : 0;
  const std::size_t pieces = static_cast<std::size_t>(std::max<std::uint64_t>(map_bytes / kPieceBytes, 1));
  const std::size_t processors = usable_processors();
  const std::size_t threads = pieces > 1 && processors > 1
                                  ? std::min({processors * kReadingThreadsPerProcessor, kMostReadingThreads, pieces})
                                  : 1;
  if (threads > 1) {
    // One heap for all threads: each allocates a few large blocks, and a heap of its own for
    // each would cost more in setting it up (calls that hold up the others' page faults) than it
    // could ever save.
    mallopt(M_ARENA_MAX, 1);
    // The symbol file written ahead starts with the lines the list holds: its header line.
    const bool written_ahead = ahead.start(list, map_bytes);
    // Several threads take more memory than one: their stacks, their buffers and a list for each
    // piece, and how much at once depends on how they happen to run. So where memory runs out on
    // them, the map is read again in one go, in the least memory a reading takes, and the least
    // memory a map converts in is one threshold: the one-go reading's.
    const MapReadStatus status =
        read_on_threads(input, facts, map_bytes, pieces, threads, list, written_ahead ? &ahead : nullptr);
    if (status != MapReadStatus::OutOfMemory) return status;
    // Read again in one go, the symbol file is written once the map is read.
    ahead.give_up();
  }
  return read_map_in_one_go(input, facts, list);
}

}  // namespace kestrolm
