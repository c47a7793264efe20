// Twin: vandrisk/platform/jobs_linux.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Kestrolm's processors and threads on Linux: the affinity mask, and threads on stacks of their
// own.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>

#include "jobs.h"

namespace kestrolm {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

namespace {

// The most threads run_jobs starts; a reading asks for fewer.
constexpr std::size_t kMostThreads = 64;

// The stack a helper thread is started with: a job keeps its buffers on the heap and needs a few
// KiB of stack, so this is a wide margin. The system's default (often 8 MiB of address space a
// thread) would take the room that a run under a tight address-space limit needs for its
// memory, so that a larger limit could fail where a smaller one, with fewer threads, converts.
constexpr std::size_t kHelperStackBytes = 256 * 1024;

// The jobs that the threads share out, each thread taking the next one not yet taken.
struct SharedJobs {
  std::atomic<std::size_t> next{0};
  std::size_t count;
  FunctionRef<void(std::size_t)> job;
};

void take_jobs(SharedJobs& jobs) {
  for (std::size_t job = jobs.next++; job < jobs.count; job = jobs.next++) jobs.job(job);
}

void* take_jobs_on_thread(void* jobs) {
  take_jobs(*static_cast<SharedJobs*>(jobs));
  return nullptr;
}

}  // namespace

void run_jobs(std::size_t threads, std::size_t count, FunctionRef<void(std::size_t)> job) {
  SharedJobs jobs{{0}, count, job};
  threads = std::min(threads, kMostThreads);
  // The threads are the system's own, whose failure to start is a result, not an exception.
  // Each runs on a stack of the size it needs, mapped here rather than by the thread library,
  // which would keep the stacks of finished threads for later ones: a run starts no later ones,
  // and the address space they would hold is what its last allocations may need.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t least = std::max(kHelperStackBytes, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  const std::size_t stack_bytes = (least + page - 1) / page * page;
  const std::size_t mapped = stack_bytes + page;  // and a guard page below it
  std::array<pthread_t, kMostThreads> helpers{};
  std::array<void*, kMostThreads> stacks{};
  std::size_t started = 0;
  pthread_attr_t attributes;
  const bool attributes_made = pthread_attr_init(&attributes) == 0;
  while (attributes_made && started + 1 < threads) {
    void* const stack = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) break;
    if (mprotect(stack, page, PROT_NONE) != 0 ||
        pthread_attr_setstack(&attributes, static_cast<char*>(stack) + page, stack_bytes) != 0 ||
        pthread_create(&helpers[started], &attributes, take_jobs_on_thread, &jobs) != 0) {
      munmap(stack, mapped);
      break;
    }
    stacks[started++] = stack;
  }
  if (attributes_made) pthread_attr_destroy(&attributes);
  take_jobs(jobs);
  for (std::size_t helper = 0; helper < started; ++helper) {
    pthread_join(helpers[helper], nullptr);
    munmap(stacks[helper], mapped);
  }
}

}  // namespace kestrolm
