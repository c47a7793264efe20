// The map file through the system's own calls, on Linux. A directory opens for reading here, so
// the open file is asked what it is. A large map is read in pieces, each on a thread of its own
// (map_pieces.h): parsing the lines and filling fresh memory with label lines is most of a run,
// and the processors the run may use share it. A small map, or a run on one processor, reads it
// in one go as everywhere else.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "map_pieces.h"
#include "map_reader.h"

namespace kestrolm {

namespace {

// Each piece is at least this long, below which starting a thread costs more than it saves.
constexpr std::uint64_t kLeastPieceBytes = 2 * 1024 * 1024;
// The most pieces a map is read in at once. Beyond this the writing of the symbol file, which
// one thread does, is most of the run.
constexpr std::size_t kMostPieces = 8;

// Owns an open file descriptor and closes it when done.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// The processors this run may use: those of its affinity mask (taskset), not all the machine has.
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// How many pieces a map of `map_bytes` bytes is read in.
std::size_t piece_count(std::uint64_t map_bytes) {
  const std::uint64_t most = std::min<std::uint64_t>(usable_processors(), kMostPieces);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(map_bytes / kLeastPieceBytes, 1, most));
}

// Runs job 0 on this thread and every other job on a thread of its own; a job that gets no
// thread runs on this one.
void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::array<std::thread, kMostPieces> threads;
  for (std::size_t piece = 1; piece < count; ++piece) {
    try {
      threads[piece] = std::thread(job, piece);
    } catch (const std::system_error&) {
      job(piece);
    }
  }
  job(0);
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace

MapReadStatus read_map_file(const char* path, LabelList& list) {
  const OwnedDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return MapReadStatus::CannotOpen;
  struct stat facts {};
  if (fstat(file.get(), &facts) != 0 || S_ISDIR(facts.st_mode)) return MapReadStatus::CannotOpen;
  const int descriptor = file.get();

  // Only a regular file has a length to cut into pieces; a pipe or a device is read as it comes.
  const std::size_t pieces = S_ISREG(facts.st_mode) ? piece_count(static_cast<std::uint64_t>(facts.st_size)) : 1;
  if (pieces > 1) {
    return read_map_in_pieces(
        [descriptor](std::uint64_t offset, char* into, std::size_t capacity) -> std::ptrdiff_t {
          while (true) {
            const ssize_t got = pread(descriptor, into, capacity, static_cast<off_t>(offset));
            if (got >= 0 || errno != EINTR) return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
          }
        },
        static_cast<std::uint64_t>(facts.st_size), pieces, list, run_on_threads);
  }
  // The label lines of usual maps take about as many bytes as their map lines.
  if (S_ISREG(facts.st_mode)) list.expect(static_cast<std::size_t>(facts.st_size));
  return read_map_stream(
      [descriptor](char* into, std::size_t capacity) -> std::ptrdiff_t {
        while (true) {
          const ssize_t got = read(descriptor, into, capacity);
          if (got >= 0 || errno != EINTR) return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
        }
      },
      list);
}

}  // namespace kestrolm
