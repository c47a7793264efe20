// Twin: vandrisk/platform/system.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// The calls Kestrolm makes to the system for its files: the process's start, the input and the
// output. Each platform implements them in files of its own, which docs/design.md names and
// kestrolm/CMakeLists.txt builds; threads are in jobs.h. The rest of the program is the same on
// every platform.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kestrolm {

// The program allocates from the C allocator, which reports running out of memory by its result
// rather than by an exception, and builds objects in it by placement new. CFree gives it back.
struct CFree {
  void operator()(const void* memory) const { std::free(const_cast<void*>(memory)); }
};

// Readies the process before anything is printed. A write the system refuses (a file-size
// limit, a reader gone) fails as a call the run reports instead of ending the process, and each
// ending signal a program may catch (on Windows Ctrl-C, Ctrl-Break, the console closing) first
// undoes the output being written, then ends the process as it would have. A signal ignored
// when the run started stays ignored.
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

// Whether opening a named pipe waits for its writer (POSIX): an input read as it comes does; one
// that needs a length, which a pipe has not, is opened without waiting (O_NONBLOCK). Windows
// opens no pipe by a file's name.
enum class PipeOpening { WaitsForWriter, DoesNotWait };

// Opens `path`, exactly as the command line gave it, into `input` (empty unless Opened) and says
// what it is in `facts`. A directory cannot be opened.
InputOpening open_input(const char* path, PipeOpening pipe, InputHandle& input, InputFacts& facts);

// Reads at most `capacity` of the input's bytes from `offset` on into `into`: the count, 0 at its
// end, -1 on a read error. A regular file is read at `offset` and keeps no place of its own, so
// threads may share it; anything else (a pipe, a device) gives its next bytes, for one reader
// that asks for them in order.
std::ptrdiff_t read_input(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity);

// The output, open for writing.
struct OutputFile;
struct OutputFileClose {
  void operator()(OutputFile* output) const;
};
using OutputHandle = std::unique_ptr<OutputFile, OutputFileClose>;

enum class OutputOpening { Opened, CannotCreate, OutOfMemory };

// Opens the output at `path` into `output` (empty unless Opened); running out of memory for it
// changes nothing on disk. What each way of writing leaves at the path, for each way a run ends,
// is the table in docs/design.md; in short:
//
// A regular output is written into a new file beside the file it replaces (beside_name.h),
// which close_output renames over it once complete: until then the path is as it was (a kill
// that nothing can catch may leave the new file beside it). Symlinks are followed as the system
// follows them; the new file is made for its owner alone and then given what was set on the file
// it replaces (its group, its access list, its permission bits last), a new one 0666 less the
// umask; other hard links keep the older contents. Where nothing can be made beside it (a folder
// the run may not write, or one that keeps every name) the output is written over the older file
// under its own name, dated long ago until it is whole, or copied so into a file that no rename
// can replace. A FIFO or a device is written as it is and never removed.
//
// A path that names where standard output goes (/dev/stdout, the file or pipe the console is
// redirected to, the console's terminal by any name; on POSIX) cannot be created, so that no
// console line is mixed into the output; /dev/null is exempt. Nor can a read-only file, a
// directory or a path in a missing folder.
//
// Until close_output, an output that is not completed is undone when a write fails, when the
// handle is let go, or when an ending signal arrives (as the table says).
OutputOpening create_output(const char* path, OutputHandle& output);

// Opens the output at `path` as create_output does, but only where it is written into a new file
// beside the path, which leaves the path as it was until close_output completes it: false, with
// nothing changed, where it would be written another way, cannot be made, or the platform makes
// no output ahead of its input (Windows); create_output then says which. A run that writes its
// output while it still reads its input opens it so.
bool create_output_beside(const char* path, OutputHandle& output);

// Readies the output for its `bytes`, before the first write: where writing them would first cost
// an older file's contents (an output under its own name) makes sure the disk has room for them,
// false where it has not, the older file then as it was (elsewhere, and where the file system
// cannot tell, it holds nothing back); on Linux, a large new file that replaces another is then
// written out to the disk as it is written.
bool reserve_output_space(OutputFile& output, std::uint64_t bytes);

// Writes all `count` bytes at `bytes`, tried again after a short write; false when a write failed.
bool write_output(OutputFile& output, const void* bytes, std::size_t count);

// Closes the output: complete, under its name, and true when `written` (every byte was written)
// and closing reported no failed write; otherwise false, and the output undone.
bool close_output(OutputHandle output, bool written);

}  // namespace kestrolm
