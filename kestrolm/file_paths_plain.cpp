// Paths on Linux and the other POSIX systems: a file's name is the path's bytes, as given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_paths.h"

namespace kestrolm {

namespace {

// Whether the open file `descriptor` is where standard output goes: the same file, pipe, socket
// or terminal. A device that only swallows bytes (/dev/null) is no such place, so that a run
// whose console and output both go there keeps working.
bool is_console(int descriptor, const struct stat& facts) {
  struct stat console {};
  if (descriptor == STDOUT_FILENO || fstat(STDOUT_FILENO, &console) != 0) return false;
  if (facts.st_dev != console.st_dev || facts.st_ino != console.st_ino) return false;
  return S_ISREG(facts.st_mode) || S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode) || isatty(STDOUT_FILENO);
}

}  // namespace

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* create_output_file(const char* path) {
  // Opened without emptying it, so that nothing is changed before it is known not to be the
  // console; then emptied, as "wb" would have done.
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  struct stat facts {};
  std::FILE* const file =
      fstat(descriptor, &facts) == 0 && !is_console(descriptor, facts) ? fdopen(descriptor, "wb") : nullptr;
  if (file == nullptr) {
    close(descriptor);
    return nullptr;
  }
  if (S_ISREG(facts.st_mode) && ftruncate(descriptor, 0) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace kestrolm
