// Twin: kestrolm/platform/jobs.h, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#pragma once

// The processors a run may use and the threads it shares its jobs out on: jobs_linux.cpp on
// Linux, the one platform that starts threads. A program that runs jobs elsewhere too (the POSIX
// build, Windows) runs them in turn on one thread, in a file of its own.
#include <cstddef>

#include "function_ref.h"

namespace vandrisk {

// The processors this run may use: on Linux those of its affinity mask (taskset).
std::size_t usable_processors();

// Runs job(0) to job(count - 1), each once, on up to `threads` threads, this one among them:
// each thread takes the next job not yet taken until none is left. A thread that cannot be
// started (the system refused one, or there was no memory for it) starts no further one, and
// the threads already running share out its jobs.
void run_jobs(std::size_t threads, std::size_t count, FunctionRef<void(std::size_t)> job);

}  // namespace vandrisk
