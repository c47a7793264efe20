// Twin: kestrolm/testing/count_file.h, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#pragma once

// Test-only: how a shim hands a count it kept to the test (READ_COUNT, ALLOCATION_COUNT): as the
// process ends, one decimal number and a line end, in the file the environment variable names.
// Through stdio, whose own writes no shim's write() sees, and after the count was read, so that
// the allocations of writing it count for nothing.
#include <cstdio>
#include <cstdlib>

namespace shim {

inline void write_count(const char* variable, long long count) {
  const char* const path = std::getenv(variable);
  if (path == nullptr) return;
  std::FILE* const file = std::fopen(path, "w");
  if (file == nullptr) return;
  std::fprintf(file, "%lld\n", count);
  std::fclose(file);
}

}  // namespace shim
