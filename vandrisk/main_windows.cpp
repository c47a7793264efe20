// Twin: kestrolm/main_windows.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// The program's start on Windows: the C runtime's wide start-up gives the arguments in UTF-16,
// split by the same rules as its narrow one; the run takes them in UTF-8, so that a path in any
// script reaches the file it names (wide_text.h).
#include <cstdio>

#include "conversion_run.h"
#include "messages.h"
#include "system.h"
#include "wide_text.h"

// Tells the Windows C runtime not to expand wildcards in the command line: an asterisk or a
// question mark that reaches the program is part of a file name.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
  vandrisk::prepare_process();
  const vandrisk::Utf8Arguments arguments = vandrisk::utf8_arguments(argc, argv);
  if (!arguments.pointers) {
    std::fputs(vandrisk::kBanner, stdout);
    std::fputs(vandrisk::kOutOfMemory, stdout);
    return vandrisk::kFailureStatus;
  }
  return vandrisk::convert_bank_image(argc, arguments.pointers.get());
}
