// Twin: kestrolm/system_one_thread.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's one-thread calls to the system, where Linux has its own: on the POSIX build (macOS,
// the BSDs) and on Windows, one processor and the jobs in turn on this thread.
#include "system.h"

namespace vandrisk {

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

}  // namespace vandrisk
