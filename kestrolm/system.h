// Twin: vandrisk/system.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// The calls Kestrolm makes to the system for its files, named once here: the process's start,
// the input it reads and the output it writes. Each platform implements all of it in the files
// that the top-level CMakeLists.txt chooses for it: system_posix.cpp (the descriptors, as Linux
// and the other POSIX systems share them) with system_linux.cpp (Linux's own calls) or with
// system_other_posix.cpp (macOS, the BSDs); system_windows.cpp (the Windows C runtime, files by
// their UTF-16 names). Threads are in jobs.h; what only Kestrolm asks of the system is in files
// of its own that its CMakeLists.txt chooses. Everything else in the program is the same on
// every platform.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kestrolm {

// Everything the program allocates comes from the C allocator, which reports running out of
// memory by its result, never by an exception (an object is built in it by placement new), so
// that every allocation that fails is a result the run reports. CFree gives such memory back.
struct CFree {
  void operator()(const void* memory) const { std::free(const_cast<void*>(memory)); }
};

// The process: readies it for the run before anything is printed. On Linux and POSIX a write
// that the system refuses (a file-size limit, a pipe or FIFO whose reader has gone) then fails
// as a call, which the run reports, instead of ending the process by a signal; and every signal
// whose default ends the process and that a program may catch (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF), unless it was ignored when
// the run started, first undoes the output being written (create_output), then ends the process
// as it would have. On Windows Ctrl-C, Ctrl-Break and the console closing do the same.
void prepare_process();

// The input, open for reading.
struct InputFile;
struct InputFileClose {
  void operator()(InputFile* input) const;
};
using InputHandle = std::unique_ptr<InputFile, InputFileClose>;

// What the open input is: a regular file, whose end (its length) is known unless it is -1, or
// anything else (a pipe, a device).
struct InputFacts {
  bool regular = false;
  std::int64_t end = -1;
};

enum class InputOpening { Opened, CannotOpen, OutOfMemory };

// Whether opening a named pipe waits for its writer, on Linux and POSIX: it does for an input
// read as it comes; an input that needs a length, which a pipe has not, is opened without
// waiting (O_NONBLOCK, which leaves the reads of a regular file as they are). Windows opens no
// pipe by a name of the file system.
enum class PipeOpening { WaitsForWriter, DoesNotWait };

// Opens the file at `path`, a path exactly as the command line gave it, for reading from its
// start into `input`, and says what it is in `facts`. A directory is a file that cannot be
// opened. `input` stays empty unless it was Opened.
InputOpening open_input(const char* path, PipeOpening pipe, InputHandle& input, InputFacts& facts);

// Delivers the input's bytes from `offset` on into `into`, at most `capacity`: the count, 0 at
// its end, -1 on a read error. A regular file is read where `offset` says and keeps no place of
// its own, so several threads may read it at once (on Linux, the one platform with threads).
// An input that is no regular file (a pipe, a device) delivers its next bytes: its one reader
// asks for them in order, each `offset` where the bytes before ended.
std::ptrdiff_t read_input(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity);

// The output, open for writing.
struct OutputFile;
struct OutputFileClose {
  void operator()(OutputFile* output) const;
};
using OutputHandle = std::unique_ptr<OutputFile, OutputFileClose>;

enum class OutputOpening { Opened, CannotCreate, OutOfMemory };

// Opens the output at `path` for writing into `output`, which stays empty unless it was Opened.
// Running out of memory for it changes nothing on disk.
//
// A regular output (a new file, or one that stands there) is written into a new file of its own
// beside the file it replaces, named after it and the program (game.sym.Kestrolm-A1b2C3), which
// close_output renames over it once it is complete: until then the path is exactly as it was,
// so a run that fails, is ended by a signal or is killed leaves the older output (or none), at
// most that new file after a kill that nothing can catch, and never a cut output under its name.
// The input converted in place stays whole until its conversion replaces it. A symlink stays a
// symlink (the file it points to is replaced), and the replacement takes the permission bits of
// the file it replaces (run as root, its owner and group too); a new one gets 0666 less the
// umask. Other hard links of the older file keep its contents. Where no file can be made beside
// it (a folder the run may not write, a name too long for the suffix), the output is written
// under its own name; should that fail, its name is removed, or, where it cannot be, the file is
// emptied. An output that is no regular file (a FIFO, a device, /dev/null) is written as it is
// and never removed; opening it waits as writing to it would (for a FIFO's reader, for a lease).
//
// On Linux and POSIX a path that names where standard output goes (/dev/stdout, the file or
// pipe the console is redirected to, the console's terminal by any name) cannot be created, and
// is refused before anything is changed: the console lines would otherwise be mixed into the
// output. /dev/null is no such place. Neither is a read-only file, a directory or a path in a
// missing folder.
//
// From here until close_output, an output that is not completed is undone when a write fails,
// when the handle is let go, or when a signal that ends the run arrives (prepare_process; on
// Windows Ctrl-C, Ctrl-Break or the console closing): the new file beside it is removed.
OutputOpening create_output(const char* path, OutputHandle& output);

// Reserves `bytes` bytes of disk space for the output just created, leaving its length as it
// is. A file that was emptied and is then filled with reserved blocks does not make closing it
// allocate every block and start writing them out. Only a hint: where the system cannot reserve
// space, nothing happens, and the writes report their own failures.
void reserve_output_space(OutputFile& output, std::uint64_t bytes);

// Writes all `count` bytes at `bytes` to the output, as few calls as the system allows, tried
// again after a short write; false when a write failed.
bool write_output(OutputFile& output, const void* bytes, std::size_t count);

// Closes the output, complete when `written` (every byte was written) and closing reported no
// failed write: then it takes the output's name, and the result is true. Otherwise false, and
// the output is undone (see create_output).
bool close_output(OutputHandle output, bool written);

}  // namespace kestrolm
