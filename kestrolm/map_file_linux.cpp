// The map file through the system's own calls, on Linux. A large map is cut into pieces
// (map_pieces.h) that several threads share out: parsing the lines and filling fresh memory with
// label lines is most of a run, and the processors the run may use share it. A small map, a pipe,
// or a run on one processor is read in one go, as on every other system.
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>

#include "map_descriptor.h"
#include "map_file.h"
#include "map_pieces.h"

namespace kestrolm {

namespace {

// A map is cut into pieces of about this size, each filling about one huge page of label lines.
// Small ones let threads that are running share out the pieces of one that is held up.
constexpr std::uint64_t kPieceBytes = 2 * 1024 * 1024;
// The most threads a map is read by. Beyond this the writing of the symbol file, which one
// thread does, is most of the run.
constexpr std::size_t kMostThreads = 8;

// The processors this run may use: those of its affinity mask (taskset), not all the machine has.
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// The jobs that the threads of a reading share out, each thread taking the next one not yet taken
// until none is left.
struct SharedJobs {
  std::atomic<std::size_t> next{0};
  std::size_t count;
  const std::function<void(std::size_t)>& job;
};

void take_jobs(SharedJobs& jobs) {
  for (std::size_t piece = jobs.next++; piece < jobs.count; piece = jobs.next++) jobs.job(piece);
}

void* take_jobs_on_thread(void* jobs) {
  take_jobs(*static_cast<SharedJobs*>(jobs));
  return nullptr;
}

// Runs the jobs on `threads` threads, this one among them. A thread that cannot be started (the
// system refused one, or there was no memory for it) leaves its share to the others. The
// threads are the system's own, whose failure to start is a result, not an exception.
void run_on_threads(std::size_t threads, std::size_t count, const std::function<void(std::size_t)>& job) {
  SharedJobs jobs{{0}, count, job};
  std::array<pthread_t, kMostThreads> helpers{};
  std::size_t started = 0;
  while (started + 1 < threads && pthread_create(&helpers[started], nullptr, take_jobs_on_thread, &jobs) == 0) {
    ++started;
  }
  take_jobs(jobs);
  for (std::size_t helper = 0; helper < started; ++helper) pthread_join(helpers[helper], nullptr);
}

}  // namespace

MapReadStatus read_map_file(const char* path, LabelList& list) {
  struct stat facts {};
  const OwnedDescriptor file(open_map_descriptor(path, facts));
  if (file.get() < 0) return MapReadStatus::CannotOpen;
  const int descriptor = file.get();

  // Only a regular file has a length to cut into pieces; a pipe or a device is read as it comes.
  const auto map_bytes = static_cast<std::uint64_t>(facts.st_size);
  const std::size_t pieces =
      S_ISREG(facts.st_mode) ? static_cast<std::size_t>(std::max<std::uint64_t>(map_bytes / kPieceBytes, 1)) : 1;
  const std::size_t threads = pieces > 1 ? std::min({usable_processors(), kMostThreads, pieces}) : 1;
  if (threads > 1) {
    // The threads share the one heap there is: each allocates a few large blocks, and a heap of
    // its own for each would cost more in setting it up (calls that hold up the others' page
    // faults) than they could ever save. The setting is the process's; it is made here, where a
    // run of Kestrolm decides to read on several threads, once, before any thread starts.
    mallopt(M_ARENA_MAX, 1);
    return read_map_in_pieces(
        [descriptor](std::uint64_t offset, char* into, std::size_t capacity) {
          return bytes_read([&] { return pread(descriptor, into, capacity, static_cast<off_t>(offset)); });
        },
        map_bytes, pieces, list,
        [threads](std::size_t count, const std::function<void(std::size_t)>& job) {
          run_on_threads(threads, count, job);
        });
  }
  // The label lines of usual maps take about as many bytes as their map lines.
  if (S_ISREG(facts.st_mode)) {
    list.reserve_chunk_arena(static_cast<std::size_t>(map_bytes));
    list.plan_chunks(static_cast<std::size_t>(map_bytes));
  }
  return read_map_stream(
      [descriptor](char* into, std::size_t capacity) {
        return bytes_read([&] { return read(descriptor, into, capacity); });
      },
      list);
}

}  // namespace kestrolm
