// The program's start on Linux and the other POSIX systems.
#include <signal.h>

#include "conversion_run.h"

int main(int argc, char** argv) {
  // A write that the system refuses (a file-size limit reached, a pipe or FIFO whose reader has
  // gone) fails as a call, and the run reports it with its line and status 1, instead of the
  // process being ended by SIGXFSZ or SIGPIPE with nothing said.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return vandrisk::convert_bank_image(argc, argv);
}
