// Twin: kestrolm/main_windows.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// The program's start on Windows: the C runtime's wide start-up gives the arguments in UTF-16,
// split by the same rules as its narrow one; the run takes them in UTF-8, so that a path in any
// script reaches the file it names (wide_text.h).
#include "conversion_run.h"
#include "wide_text.h"

// Tells the Windows C runtime not to expand wildcards in the command line: an asterisk or a
// question mark that reaches the program is part of a file name.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
  // The arguments in UTF-8 live until the run has returned; none where there was no memory for
  // them, which the run reports.
  return vandrisk::convert_bank_image(argc, vandrisk::utf8_arguments(argc, argv).pointers.get());
}
