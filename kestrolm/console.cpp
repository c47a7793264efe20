// Twin: vandrisk/console.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#include "console.h"

#include <cstdio>

#include "messages.h"

namespace kestrolm {

int fail_with(const char* message) {
  std::fputs(message, stdout);
  return kFailureStatus;
}

bool console_delivered() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace kestrolm
