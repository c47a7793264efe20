// Vandrisk's processors and threads where Linux's calls are not (the POSIX build, Windows): one
// processor, and the image's readers in turn on this thread.
#include "jobs.h"

namespace vandrisk {

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

}  // namespace vandrisk
