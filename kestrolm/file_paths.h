#pragma once

#include <cstdio>

namespace kestrolm {

// Opens the file at `path`, a path exactly as the command line gave it, as std::fopen does with
// `mode` ("rb", "wb"); null when it cannot be opened. On Linux and the other POSIX systems the
// path's bytes are the name (file_paths_plain.cpp); on Windows the path is UTF-8 and the name is
// its UTF-16, opened with the C runtime's wide call, so that a name in any script is the file
// meant (file_paths_windows.cpp).
std::FILE* open_file(const char* path, const char* mode);

}  // namespace kestrolm
