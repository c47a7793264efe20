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
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "beside_name.h"
#include "system_posix.h"

namespace kestrolm {

struct InputFile {
  OwnedDescriptor descriptor;
  bool regular = false;  // read at the offsets asked for (pread), not as it comes
};

void InputFileClose::operator()(InputFile* input) const {
  input->~InputFile();
  std::free(input);
}

InputOpening open_input(const char* path, PipeOpening pipe, InputHandle& input, InputFacts& facts) {
  const int waiting = pipe == PipeOpening::DoesNotWait ? O_NONBLOCK : 0;
  OwnedDescriptor descriptor(open(path, O_RDONLY | O_CLOEXEC | waiting));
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
  void* const place = std::malloc(sizeof(InputFile));
  if (place == nullptr) return InputOpening::OutOfMemory;
  input.reset(::new (place) InputFile{OwnedDescriptor(descriptor.release()), facts.regular});
  return InputOpening::Opened;
}

std::ptrdiff_t read_input(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity) {
  const int descriptor = input.descriptor.get();
  const ssize_t got = retry_interrupted([&] {
    return input.regular ? pread(descriptor, into, capacity, static_cast<off_t>(offset))
                         : read(descriptor, into, capacity);
  });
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

// The signals that end a run and that a program may catch, as GNU sort takes them: Ctrl-C and
// Ctrl-\, the terminal closing, kill, the three timers, the users' two, a CPU-time limit.
constexpr std::array<int, 10> kEndingSignals{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                             SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Holds the ending signals back while it lives, so that one arriving while the output is made,
// renamed or undone finds it either not yet made, or recorded, or done with. Only one thread
// runs by then.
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
// signals are, and set only from the making of a file until close_output or the handle's
// deleter. Whoever undoes or completes the output takes it by one exchange, so it is undone once.
std::atomic<const OutputFile*> output_being_written{nullptr};
static_assert(std::atomic<const OutputFile*>::is_always_lock_free, "a signal handler takes it");

// A file written under its own name that did not come out whole loses its name, or, where it
// cannot, is emptied through `descriptor` (by name where that is closed, never in a handler).
bool remove_or_empty(const char* name, int descriptor) {
  if (unlink(name) == 0) return true;
  return descriptor >= 0 ? ftruncate(descriptor, 0) == 0 : truncate(name, 0) == 0;
}

// Undoes an output that was not completed (create_output says how), by calls that are safe in a
// signal handler while its descriptor is open; whether all of it could be done.
bool undo_output(const OutputFile& output) {
  switch (output.way) {
    case OutputWay::Beside: return unlink(output.beside.data()) == 0;
    case OutputWay::UnderName: return remove_or_empty(output.name.data(), output.descriptor.get());
    case OutputWay::AsItIs: return true;
  }
  return false;
}

// An ending signal: the output being written is undone, then the signal ends the process as it
// would have, by its default action (put back by SA_RESETHAND), so that the shell and make see
// the interrupt.
void undo_output_and_end(int signal_number) {
  if (const OutputFile* const output = output_being_written.exchange(nullptr)) undo_output(*output);
  raise(signal_number);
}

// Whether another run holds a write lock on the file at `descriptor`; where none does, this run
// now holds one, or the file system keeps no locks and the run goes on without.
bool locked_by_another(int descriptor) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return set_write_lock(descriptor, whole) != 0 && (errno == EAGAIN || errno == EACCES);
}

// Puts `text` and a NUL into `into`; false where they do not fit.
bool put_name(std::string_view text, std::array<char, kPathBytes>& into) {
  if (text.size() >= into.size()) return false;
  text.copy(into.data(), text.size());
  into[text.size()] = '\0';
  return true;
}

// The most symlinks followed from the output's path to its file, as Linux's own lookup allows.
constexpr int kMostLinks = 40;

// The file that writing to `path` replaces, into `name`: the path with its symlinks followed to
// the file they point to, which need not exist yet. False where it cannot be told (a name too
// long, too many links).
bool follow_links(const char* path, std::array<char, kPathBytes>& name) {
  if (!put_name(path, name)) return false;
  std::array<char, kPathBytes> target;
  for (int links = 0; links < kMostLinks; ++links) {
    const ssize_t length = readlink(name.data(), target.data(), target.size());
    // No link: the file itself, or nothing yet.
    if (length < 0) return errno == EINVAL || errno == ENOENT;
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    if (link.empty() || link.size() == target.size()) return false;
    // A relative link is followed from the folder that holds it.
    const std::string_view current(name.data());
    const std::size_t slash = current.rfind('/');
    const std::size_t folder = link.front() == '/' || slash == std::string_view::npos ? 0 : slash + 1;
    if (folder + link.size() >= name.size()) return false;
    link.copy(name.data() + folder, link.size());
    name[folder + link.size()] = '\0';
  }
  return false;
}

// What tells the names of two runs' new files apart: the process and the clock.
std::uint64_t beside_name_seed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(now.tv_sec) << 30;
}

enum class Making { Made, NoRoom, Failed };

// Makes the new file beside file.name, exclusively, with 0666 less the umask, and records it as
// the output being written: NoRoom where the folder takes no new file (the run may not write it,
// the name is too long for the suffix), Failed where nothing can be written there at all.
Making make_beside(OutputFile& file) {
  const std::string_view name(file.name.data());
  char* const letters =
      name.empty() || name.back() == '/' ? nullptr : put_beside_name(name, std::span<char>(file.beside));
  if (letters == nullptr) return Making::NoRoom;
  const std::uint64_t seed = beside_name_seed();
  for (int attempt = 0; attempt < kMostBesideNames; ++attempt) {
    put_unique_letters(letters, seed, attempt);
    int error = 0;
    {
      const EndingSignalsHeld held;
      file.descriptor = OwnedDescriptor(open(file.beside.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      error = errno;
      if (file.descriptor.get() >= 0) {
        file.way = OutputWay::Beside;
        output_being_written.store(&file);
        return Making::Made;
      }
    }
    if (error == EEXIST) continue;
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG ? Making::NoRoom
                                                                                        : Making::Failed;
  }
  return Making::Failed;
}

// Gives the new file what a user set on the file it replaces: its permission bits and, run as
// root, its owner and group. Only where the file system keeps them; whether it took them.
bool keep_what_was_set(int descriptor, const struct stat& replaced) {
  const bool owners = geteuid() != 0 || fchown(descriptor, replaced.st_uid, replaced.st_gid) == 0;
  return fchmod(descriptor, replaced.st_mode & 0777) == 0 && owners;
}

// The output written under its own name, where nothing can be made beside it: the regular file
// `standing` (no lock of another run's on it) emptied, or a new one made; recorded as the output
// being written.
bool write_under_name(OutputFile& file, OwnedDescriptor& standing) {
  const EndingSignalsHeld held;
  if (standing.get() >= 0) {
    // A second run writing the same file at the same time would mix the two.
    if (locked_by_another(standing.get()) || ftruncate(standing.get(), 0) != 0) {
      return false;
    }
    file.descriptor = std::move(standing);
  } else {
    file.descriptor = OwnedDescriptor(open(file.name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.descriptor.get() < 0) return false;
  }
  file.way = OutputWay::UnderName;
  output_being_written.store(&file);
  return true;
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
    // While one is handled the others wait.
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

void OutputFileClose::operator()(OutputFile* output) const {
  {
    // An output let go without being closed complete was not completed.
    const EndingSignalsHeld held;
    const OutputFile* recorded = output;
    if (output_being_written.compare_exchange_strong(recorded, nullptr)) undo_output(*output);
  }
  output->~OutputFile();
  std::free(output);
}

OutputOpening create_output(const char* path, OutputHandle& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  std::unique_ptr<void, CFree> place(std::malloc(sizeof(OutputFile)));
  if (!place) return OutputOpening::OutOfMemory;
  OutputHandle opened(::new (place.release()) OutputFile{OwnedDescriptor(-1), OutputWay::AsItIs, {}, {}});
  OutputFile& file = *opened;
  // What stands at the path: opening it for writing waits as a write would (for a FIFO's reader,
  // for a lease to be given back), and refuses a read-only file or a directory.
  OwnedDescriptor standing(retry_interrupted([&] { return open(path, O_WRONLY | O_CLOEXEC); }));
  const int error = errno;
  struct stat facts {};
  if (standing.get() >= 0) {
    if (fstat(standing.get(), &facts) != 0 || is_console(standing.get(), facts)) return OutputOpening::CannotCreate;
    if (!S_ISREG(facts.st_mode)) {
      file.descriptor = std::move(standing);
      output = std::move(opened);
      return OutputOpening::Opened;
    }
  } else if (error != ENOENT) {
    return OutputOpening::CannotCreate;
  }
  // A regular file, or none yet: its replacement is made beside the file the path leads to,
  // unless that cannot be told (a link of /proc, which names no file of a folder).
  const bool followed = follow_links(path, file.name) && (standing.get() < 0 || is_file_at(facts, file.name.data()));
  switch (followed ? make_beside(file) : Making::NoRoom) {
    case Making::Made:
      if (standing.get() >= 0) keep_what_was_set(file.descriptor.get(), facts);
      output = std::move(opened);
      return OutputOpening::Opened;
    case Making::NoRoom: break;
    case Making::Failed: return OutputOpening::CannotCreate;
  }
  if (!followed && !put_name(path, file.name)) return OutputOpening::CannotCreate;
  if (!write_under_name(file, standing)) return OutputOpening::CannotCreate;
  output = std::move(opened);
  return OutputOpening::Opened;
}

namespace {

// Writes all `count` bytes at `bytes` to `descriptor`, tried again after a short write; false
// when a write failed.
bool write_all(int descriptor, const char* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = retry_interrupted([&] { return write(descriptor, bytes + done, count - done); });
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// How much of the new file is copied at a time where it cannot be renamed over the older one.
constexpr std::size_t kCopyBytes = 64 * 1024;

// Copies the complete new file beside the output into the older file under its name, for a name
// that no other file can take (a file mounted on its own, EBUSY; a folder whose sticky bit keeps
// others' files, EPERM), as writing it under its name would have done; then removes the new
// file. Where the copy fails, the older file loses its name or is emptied, as an output written
// under its name is undone. Whether the output is complete.
bool copy_over_name(const OutputFile& output) {
  const OwnedDescriptor from(open(output.beside.data(), O_RDONLY | O_CLOEXEC));
  const OwnedDescriptor to(open(output.name.data(), O_WRONLY | O_CLOEXEC));
  const bool opened = from.get() >= 0 && to.get() >= 0 && !locked_by_another(to.get()) && ftruncate(to.get(), 0) == 0;
  bool copied = opened;
  std::array<char, kCopyBytes> bytes;
  for (ssize_t got = 1; copied && got > 0;) {
    got = retry_interrupted([&] { return read(from.get(), bytes.data(), bytes.size()); });
    copied = got >= 0 && write_all(to.get(), bytes.data(), static_cast<std::size_t>(got));
  }
  if (opened && !copied) remove_or_empty(output.name.data(), to.get());
  unlink(output.beside.data());
  return copied;
}

}  // namespace

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  return write_all(output.descriptor.get(), static_cast<const char*>(bytes), count);
}

bool close_output(OutputHandle output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  // From the closing to the taking of the name, an ending signal waits: it then finds the output
  // complete under its name, or undone.
  const EndingSignalsHeld held;
  bool complete = close(output->descriptor.release()) == 0;
  if (complete && output->way == OutputWay::Beside && rename(output->beside.data(), output->name.data()) != 0) {
    complete = (errno == EBUSY || errno == EPERM) && copy_over_name(*output);
  }
  const OutputFile* recorded = output.get();
  if (output_being_written.compare_exchange_strong(recorded, nullptr) && !complete) undo_output(*output);
  return complete;
}

}  // namespace kestrolm
