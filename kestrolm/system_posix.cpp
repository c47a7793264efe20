// Twin: vandrisk/system_posix.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Kestrolm's calls to the system that Linux and the other POSIX systems share: the process's
// signals, and the input and the output as file descriptors, read and written with calls
// that are tried again while a signal interrupts them. Built for Linux and for the POSIX build.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "system_posix.h"

namespace kestrolm {

// Kestrolm only: a map in a named pipe is read as its writer gives it, so opening it waits for
// one.
constexpr int kInputOpening = O_RDONLY | O_CLOEXEC;
// End of what only Kestrolm has.

struct InputFile {
  OwnedDescriptor descriptor;
};

void InputFileClose::operator()(InputFile* input) const {
  input->~InputFile();
  std::free(input);
}

InputOpening open_input(const char* path, OpenInput& input, InputFacts& facts) {
  OwnedDescriptor descriptor(open(path, kInputOpening));
  if (descriptor.get() < 0) return InputOpening::CannotOpen;
  // A directory opens for reading on these systems: it is refused here, as on Windows.
  struct stat status {};
  if (fstat(descriptor.get(), &status) != 0 || S_ISDIR(status.st_mode)) return InputOpening::CannotOpen;
  facts.regular = S_ISREG(status.st_mode);
  if (facts.regular) {
    const off_t end = lseek(descriptor.get(), 0, SEEK_END);
    if (end >= 0 && lseek(descriptor.get(), 0, SEEK_SET) != 0) return InputOpening::CannotOpen;
    facts.end = end < 0 ? -1 : static_cast<std::int64_t>(end);
  }
  // From the C allocator, which reports running out of memory by its result.
  void* const place = std::malloc(sizeof(InputFile));
  if (place == nullptr) return InputOpening::OutOfMemory;
  input.reset(::new (place) InputFile{OwnedDescriptor(descriptor.release())});
  return InputOpening::Opened;
}

// Kestrolm only: a map that is no regular file (a pipe) is read as it comes.
std::ptrdiff_t read_input(InputFile& input, void* into, std::size_t capacity) {
  const ssize_t got = retry_interrupted([&] { return read(input.descriptor.get(), into, capacity); });
  return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}
// End of what only Kestrolm has.

std::ptrdiff_t read_input_at(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity) {
  const ssize_t got =
      retry_interrupted([&] { return pread(input.descriptor.get(), into, capacity, static_cast<off_t>(offset)); });
  return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

namespace {

// Whether the open file `descriptor` is where standard output goes: the same file, pipe, socket
// or terminal, a terminal by any of its names (/dev/tty names the one the session runs on). A
// device that only swallows bytes (/dev/null) is no such place, so that a run whose console and
// output both go there keeps working.
bool is_console(int descriptor, const struct stat& facts) {
  struct stat console {};
  if (descriptor == STDOUT_FILENO || fstat(STDOUT_FILENO, &console) != 0) return false;
  const bool terminals = isatty(descriptor) == 1 && isatty(STDOUT_FILENO) == 1;
  if (facts.st_dev == console.st_dev && facts.st_ino == console.st_ino) {
    return S_ISREG(facts.st_mode) || S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode) || terminals;
  }
  if (!terminals) return false;
  if (facts.st_rdev == console.st_rdev) return true;
  // Only the controlling terminal of this process's session tells its session, so two
  // terminals that both tell it are that one terminal.
  const pid_t session = tcgetsid(descriptor);
  return session != -1 && session == tcgetsid(STDOUT_FILENO);
}

// Whether the open file `facts` describes is the file at `path`.
bool is_file_at(const struct stat& facts, const char* path) {
  struct stat there {};
  return stat(path, &there) == 0 && there.st_dev == facts.st_dev && there.st_ino == facts.st_ino;
}

// Makes the writes to `descriptor`, opened without waiting, wait as writes usually do; false
// when that could not be set.
bool writes_wait(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags != -1 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The signals that end a run from outside: Ctrl-C, the terminal closing, kill.
constexpr std::array<int, 3> kEndingSignals{SIGINT, SIGTERM, SIGHUP};

// Holds the ending signals back while it lives, so that one arriving while the output is
// emptied finds it either untouched or known to be undone. Only one thread runs by then.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : kEndingSignals) sigaddset(&ending, signal_number);
    sigprocmask(SIG_BLOCK, &ending, &before_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// The output while it is being written, for an ending signal to undo: the process's own, as its
// signals are, and set only between the emptying of a regular file and its complete closing.
std::atomic<const OutputFile*> output_being_written{nullptr};

// Undoes an output that was not completed, so that no build takes it for finished: a regular
// file loses its name, as a compiler's output does; the input rewritten in place is kept as
// written, and the disk space reserved past its end is given back; a FIFO or a device is left
// alone. Only calls that are safe in a signal handler; whether all of it could be done.
bool undo_output(const OutputFile& output) {
  if (!output.regular) return true;
  if (!output.in_place) return unlink(output.path) == 0;
  struct stat facts {};
  return fstat(output.descriptor.get(), &facts) == 0 && ftruncate(output.descriptor.get(), facts.st_size) == 0;
}

// An ending signal: the output being written is undone, then the signal ends the process as it
// would have, by its default action (put back by SA_RESETHAND), so that the shell and make see
// the interrupt.
void undo_output_and_end(int signal_number) {
  if (const OutputFile* const output = output_being_written.load()) undo_output(*output);
  raise(signal_number);
}

}  // namespace

void prepare_process() {
  // A refused write fails as a call, and the run reports it.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (const int signal_number : kEndingSignals) {
    struct sigaction action {};
    // A signal ignored when the run started (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = undo_output_and_end;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    // While one is handled the others wait, so the output is undone once.
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

void OutputFileClose::operator()(OutputFile* output) const {
  // An output let go without being closed complete was not completed.
  if (output_being_written.load() == output) {
    undo_output(*output);
    output_being_written.store(nullptr);
  }
  output->~OutputFile();
  std::free(output);
}

// Memory from the C allocator, not yet anything built in it.
struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};

OutputOpening create_output(const char* path, const char* input_path, OpenOutput& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  std::unique_ptr<void, CFree> place(std::malloc(sizeof(OutputFile)));
  if (!place) return OutputOpening::OutOfMemory;
  // Opened without emptying it, so that nothing is changed before it is known not to be the
  // console nor written by another run; then emptied, as creating it would have done. Opening
  // never waits (for a FIFO's reader) while the ending signals are held back.
  OwnedDescriptor descriptor(-1);
  struct stat facts {};
  {
    const EndingSignalsHeld held;
    descriptor = OwnedDescriptor(open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (descriptor.get() >= 0 && !writes_wait(descriptor.get())) return OutputOpening::CannotCreate;
    if (descriptor.get() >= 0 && fstat(descriptor.get(), &facts) == 0 && S_ISREG(facts.st_mode)) {
      if (is_console(descriptor.get(), facts)) return OutputOpening::CannotCreate;
      // A second run writing the same file at the same time would mix the two.
      if (lock_for_writing(descriptor.get()) == WriteLock::HeldByAnother) return OutputOpening::CannotCreate;
      const bool in_place = is_file_at(facts, input_path);
      if (ftruncate(descriptor.get(), 0) != 0) return OutputOpening::CannotCreate;
      auto* const file =
          ::new (place.release()) OutputFile{OwnedDescriptor(descriptor.release()), path, true, in_place};
      output.reset(file);
      output_being_written.store(file);
      return OutputOpening::Opened;
    }
  }
  // A FIFO with no reader yet is waited for, as writing to it would.
  if (descriptor.get() < 0 && errno == ENXIO) descriptor = OwnedDescriptor(open(path, O_WRONLY | O_CLOEXEC));
  if (descriptor.get() < 0 || fstat(descriptor.get(), &facts) != 0 || is_console(descriptor.get(), facts)) {
    return OutputOpening::CannotCreate;
  }
  output.reset(::new (place.release()) OutputFile{OwnedDescriptor(descriptor.release()), path, false, false});
  return OutputOpening::Opened;
}

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  const auto* const from = static_cast<const char*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = retry_interrupted([&] { return write(output.descriptor.get(), from + done, count - done); });
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool close_output(OpenOutput output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  // Complete once closed: no ending signal undoes it from here on.
  if (output_being_written.load() == output.get()) output_being_written.store(nullptr);
  if (close(output->descriptor.release()) == 0) return true;
  // The descriptor is gone, so a file rewritten in place keeps what was reserved for it.
  undo_output(*output);
  return false;
}

}  // namespace kestrolm
