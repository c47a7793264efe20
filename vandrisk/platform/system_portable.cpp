// Twin: kestrolm/platform/system_portable.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's calls to the system on macOS, the BSDs and the other POSIX systems (and on Linux when
// the POSIX build is chosen), where Linux has calls of its own: only what POSIX.1-2008 names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "posix_calls.h"

namespace vandrisk {

// The process's lock, which any close of a descriptor of the file drops: the input, in place, is
// closed before the output is opened, and closing the output (close_output) takes it again
// before anything is undone.
int set_write_lock(int descriptor, struct flock& whole) { return fcntl(descriptor, F_SETLK, &whole); }

// POSIX has no way to reserve blocks that leaves the length alone: the file system cannot tell
// its room before the writes do.
bool reserve_room(int, std::uint64_t) { return true; }

// A folder the run may search and write but not read cannot be opened here: its files are then
// named by their paths.
int open_folder(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::size_t longest_name_in(int folder) {
  const long most = fpathconf(folder, _PC_NAME_MAX);
  return most > 0 ? static_cast<std::size_t>(most) : 0;
}

// POSIX names no attribute that keeps a folder's names; such a folder refuses the removal itself.
bool folder_keeps_its_names(int) { return false; }

// POSIX names no access list: the permission bits are all that is kept.
bool keep_access_list(int, const char*, const char*, const struct stat&, int) { return true; }

// The system writes the file out in its own time.
bool writes_out_as_written(int, std::uint64_t) { return false; }
void start_writing_out(int, std::uint64_t, std::uint64_t) {}

// The system's own limit, or Linux's where it names none.
int most_links() {
  const long most = sysconf(_SC_SYMLOOP_MAX);
  return most > 0 ? static_cast<int>(most) : 40;
}

// The signals a system adds to POSIX's whose default ends the process: on Linux (these files
// built there, as the POSIX stand-in) SIGIO, SIGPWR and SIGSTKFLT, as Linux's own files take;
// macOS and the BSDs add none (their SIGIO is ignored by default).
void add_own_ending_signals([[maybe_unused]] sigset_t& signals) {
#if defined(__linux__)
  for (const int signal_number : {SIGIO, SIGPWR, SIGSTKFLT}) sigaddset(&signals, signal_number);
#endif
}

}  // namespace vandrisk
