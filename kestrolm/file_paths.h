#pragma once

#include <cstdio>

namespace kestrolm {

// Opens the file at `path`, a path exactly as the command line gave it, as std::fopen does with
// `mode` ("rb", "wb"); null when it cannot be opened. On Linux and the other POSIX systems the
// path's bytes are the name (file_paths_plain.cpp); on Windows the path is UTF-8 and the name is
// its UTF-16, opened with the C runtime's wide call, so that a name in any script is the file
// meant (file_paths_windows.cpp).
std::FILE* open_file(const char* path, const char* mode);

// Creates the output file at `path`, or empties the one there, and opens it for writing as
// open_file(path, "wb") does; null when it cannot be. On Linux and the other POSIX systems a
// path that names where standard output goes (/dev/stdout, the file or pipe the console is
// redirected to) is refused before anything is changed: the console lines would otherwise be
// mixed into the output.
std::FILE* create_output_file(const char* path);

}  // namespace kestrolm
