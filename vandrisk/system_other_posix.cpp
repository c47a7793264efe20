// Twin: kestrolm/system_other_posix.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's calls to the system on macOS, the BSDs and the other POSIX systems (and on Linux when
// the POSIX build is chosen), where Linux has calls of its own: only what POSIX.1-2008 names.
#include <fcntl.h>

#include <cerrno>

#include "system_posix.h"

namespace vandrisk {

// The process's lock: the input, the one other descriptor of the same file (in place), is closed
// before the output is opened, so nothing drops it.
int set_write_lock(int descriptor, struct flock& whole) { return fcntl(descriptor, F_SETLK, &whole); }

// POSIX has no way to reserve space that leaves the length alone: the writes allocate it.
void reserve_output_space(OutputFile&, std::uint64_t) {}

}  // namespace vandrisk
