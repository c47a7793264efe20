// Paths on Linux and the other POSIX systems: a file's name is the path's bytes, as given.
#include "file_paths.h"

namespace kestrolm {

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

}  // namespace kestrolm
