// Twin: vandrisk/platform/system_posix.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Kestrolm's calls to the system that Linux and the other POSIX systems share: the process's
// signals, and the input and the output as file descriptors, read and written with calls
// that are tried again while a signal interrupts them. Built for Linux and for the POSIX build.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
#include "posix_calls.h"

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

// The longest path the output's names are kept for (Linux's PATH_MAX, which no path the system
// takes reaches).
constexpr std::size_t kPathBytes = 4096;

// Where a regular output is: the file its path leads to, and the folder that holds that file,
// opened once, in which its files are then made, renamed and removed, whatever happens to the
// folder's path meanwhile.
struct OutputPlace {
  OwnedDescriptor folder{-1};  // -1 where names go by path
  bool followed = false;       // `name` is the file's own, its links followed (else the path as given)
  std::size_t leaf = 0;        // where the file's own name starts in `name`
  std::array<char, kPathBytes> name{};

  // Where its names are looked up from, and its own name there.
  int folder_or_here() const { return folder.get() >= 0 ? folder.get() : AT_FDCWD; }
  const char* own_name() const { return folder.get() >= 0 ? name.data() + leaf : name.data(); }
};

// The regular file that stood at the path when the run began, where one did.
struct OlderFile {
  bool found = false;
  struct stat status {};
};

}  // namespace

// The output, open for writing: a small type of its own for each way of writing it, chosen once
// by create_output, each with its own fields, its writing, its completing and its undoing
// (docs/design.md has the table of what each leaves). Each is made in memory of its own size
// (make_output) and let go by OutputFileClose.
struct OutputFile {
  explicit OutputFile(OwnedDescriptor opened) : descriptor(std::move(opened)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  virtual ~OutputFile() = default;

  // Readies it for its `bytes`, before the first write (reserve_output_space).
  virtual bool prepare(std::uint64_t bytes) = 0;
  // Writes all `count` bytes at `bytes`; false when a write failed.
  virtual bool write(const char* bytes, std::size_t count) = 0;
  // Closes it, complete under its name; false where that failed. The ending signals are held.
  virtual bool complete() = 0;
  // Undoes an output not completed, by calls that are safe in a signal handler.
  virtual void undo() const = 0;

  // What the bytes go to; once closed, the same open file, kept for a copy or an undoing.
  OwnedDescriptor descriptor;
};

namespace {

// Whether the open file `descriptor` (-1 for a file only looked at) is where standard output
// goes: the same file, pipe, socket or terminal, a terminal by any of its names (/dev/tty names
// the one the session runs on). A device that only swallows bytes (/dev/null) is no such place,
// so that a run whose console and output both go there keeps working.
bool is_console(int descriptor, const struct stat& facts) {
  struct stat console {};
  if (descriptor == STDOUT_FILENO || fstat(STDOUT_FILENO, &console) != 0) return false;
  const bool terminals = descriptor >= 0 && isatty(descriptor) == 1 && isatty(STDOUT_FILENO) == 1;
  if (same_file(facts, console)) {
    return S_ISREG(facts.st_mode) || S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode) || terminals;
  }
  if (!terminals) return false;
  if (facts.st_rdev == console.st_rdev) return true;
  // Only the controlling terminal of this process's session tells its session, so two
  // terminals that both tell it are that one terminal.
  const pid_t session = tcgetsid(descriptor);
  return session != -1 && session == tcgetsid(STDOUT_FILENO);
}

// The signals whose default action ends the process and that a program may catch: each first
// undoes the output being written, so that none of them leaves a new file beside it. These are
// the ones every POSIX system names (Ctrl-C and Ctrl-\, the terminal closing, kill, the three
// timers, the users' two, a CPU-time limit, and the real-time signals the C library leaves to
// programs); each platform adds its own (add_own_ending_signals). SIGPIPE and SIGXFSZ are
// ignored instead (prepare_process). The faults the program's own code would raise (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) keep their default, also when another
// process sends one: a program that made one can no longer be trusted to undo anything, and its
// core tells why. The signals a C library keeps for itself (glibc's 32 and 33) cannot be caught.
constexpr std::array<int, 10> kPosixEndingSignals{SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// Above every signal number of the systems the converters are built for (Linux's are 1 to 64).
constexpr int kSignalNumbers = 128;

sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kPosixEndingSignals) sigaddset(&signals, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&signals, signal_number);
  add_own_ending_signals(signals);
  return signals;
}

// Holds the ending signals back while it lives, so that one arriving while the output is made,
// renamed or undone finds it either not yet made, or recorded, or done with. Only one thread
// runs while it does: the output is made before the input's readers start or once they are
// done, and completed or undone once they are done.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t ending = ending_signals();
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
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");

// A file written over under its own name (an output under its name, or the older file that a
// copy goes into) is dated long ago from before its first byte until it is whole, and again
// after each write, which dates it anew: make or Ninja, finding it cut by a kill that nothing can
// catch, take it for older than its input and convert again. Only between a write and the dating
// after it does it carry the time of that write. A user who does not own the file may not date
// it so (the copy into another user's file, in a sticky folder): there it keeps its times.
constexpr timespec kLongAgo[2]{{0, UTIME_OMIT}, {0, 0}};
void date_long_ago(int descriptor) { futimens(descriptor, kLongAgo); }

// The file under place.name, open at `descriptor`, that did not come out whole is emptied, so
// that no other link of it keeps cut bytes, dated long ago, and then loses its name where its
// folder lets it (only where its links were followed, so that a link keeps its name). Whether it
// was emptied.
bool empty_and_remove_name(int descriptor, const OutputPlace& place) {
  const bool emptied = ftruncate(descriptor, 0) == 0;
  // Where the name stays (the folder refuses the removal, or the path was written as given), the
  // emptied file is no output either.
  date_long_ago(descriptor);
  if (place.followed) unlinkat(place.folder_or_here(), place.own_name(), 0);
  return emptied;
}

// Whether another run holds a write lock on the file at `descriptor`; where none does, this run
// now holds one, or the file system keeps no locks and the run goes on without.
bool locked_by_another(int descriptor) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return set_write_lock(descriptor, whole) != 0 && (errno == EAGAIN || errno == EACCES);
}

// Reserves room for the first `bytes` bytes of the file at `descriptor` before any of its
// contents is written over: false where the disk has no room for them, whatever it took past
// the file's end then given back, its contents as they were.
bool reserve_before_writing_over(int descriptor, std::uint64_t bytes) {
  if (reserve_room(descriptor, bytes)) return true;
  struct stat facts {};
  if (fstat(descriptor, &facts) == 0) ftruncate(descriptor, facts.st_size);
  return false;
}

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

// Closes the descriptor the bytes went to, which is where a file system that writes late (NFS)
// reports a failed write, keeping the same open file for what is left to do with it: a copy, or
// an undoing. Whether closing reported nothing.
bool close_keeping_open(OwnedDescriptor& descriptor) {
  OwnedDescriptor kept(fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 0));
  const bool closed = close(descriptor.release()) == 0;
  descriptor = std::move(kept);
  return closed;
}

// The older file under place.name opened for writing: from its folder and never through a link
// where its links were followed; -1 unless it is the file that stood at the path when the run
// began. A FIFO put there meanwhile is not waited for; a lease another program holds on the file
// is given back first, as any opening for writing waits for.
int open_older(const OutputPlace& place, const OlderFile& older) {
  const int flags = O_WRONLY | O_CLOEXEC | (place.followed ? O_NOFOLLOW : 0);
  const auto open_older_with = [&place](int with) {
    return retry_interrupted([&] { return openat(place.folder_or_here(), place.own_name(), with); });
  };
  int descriptor = open_older_with(flags | O_NONBLOCK);
  if (descriptor < 0 && errno == EWOULDBLOCK) descriptor = open_older_with(flags);
  OwnedDescriptor opened(descriptor);
  struct stat facts {};
  if (!older.found || opened.get() < 0 || fstat(opened.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
      !same_file(facts, older.status) || fcntl(opened.get(), F_SETFL, 0) != 0) {
    return -1;
  }
  return opened.release();
}

// A FIFO or a device, written as it is and never removed.
struct DeviceOutput final : OutputFile {
  using OutputFile::OutputFile;
  bool prepare(std::uint64_t) override { return true; }
  bool write(const char* bytes, std::size_t count) override { return write_all(descriptor.get(), bytes, count); }
  bool complete() override { return close(descriptor.release()) == 0; }
  void undo() const override {}
};

// A regular file written under its own name, where nothing can be made beside it: the older file
// or a new one, locked against another run writing it, its room reserved before its first byte
// is written over, dated long ago until it is whole, written from its start and cut to the new
// end once complete. Not completed, it is emptied and loses its name (empty_and_remove_name) once
// a byte went over the older contents, or where the run made it.
struct UnderNameOutput final : OutputFile {
  UnderNameOutput(OwnedDescriptor opened, OutputPlace&& where, bool made_here)
      : OutputFile(std::move(opened)), place(std::move(where)), made(made_here) {}

  bool prepare(std::uint64_t bytes) override { return reserve_before_writing_over(descriptor.get(), bytes); }

  bool write(const char* bytes, std::size_t count) override {
    date_long_ago(descriptor.get());
    touched.store(true, std::memory_order_relaxed);
    const bool put = write_all(descriptor.get(), bytes, count);
    date_long_ago(descriptor.get());
    written += count;
    return put;
  }

  bool complete() override {
    // What is left of the older contents past the new end goes; whole, it is dated now.
    const bool whole = ftruncate(descriptor.get(), static_cast<off_t>(written)) == 0 &&
                       futimens(descriptor.get(), nullptr) == 0 && close_keeping_open(descriptor);
    // Any close of the file drops a process's lock (the POSIX files'): it is taken again before
    // the file is undone, and where another run holds it by then, the file is that run's.
    yielded = !whole && locked_by_another(descriptor.get());
    return whole;
  }

  void undo() const override {
    if (yielded || (!made && !touched.load(std::memory_order_relaxed))) return;
    empty_and_remove_name(descriptor.get(), place);
  }

  OutputPlace place;
  bool made;  // the file was made by this run
  // A byte has been written over the older contents, which only emptying can now undo.
  std::atomic<bool> touched{false};
  std::uint64_t written = 0;  // the bytes written, the length the file is cut to
  bool yielded = false;       // left to another run, which took the lock once it was dropped
};

// How much of the new file is copied at a time where it cannot be renamed over the older one.
constexpr std::size_t kCopyBytes = 64 * 1024;

// The copy over a name that no other file can take (a file mounted on its own, EBUSY; a folder
// whose sticky bit keeps others' files, EPERM): the complete new file copied into the older file
// under its name, as writing it under its name would have done. It works on the new file's open
// descriptor and on its folder's, and writes only into the file that stood at the path when the
// run began (open_older). Room for the copy is reserved before a byte of the older file is
// written over, which is dated long ago until it is whole; where the copy fails after that, the
// older file is undone as an output written under its name is. The ending signals are held
// throughout (close_output), so a signal waits until it is done.
struct CopyOverName {
  const OutputPlace& place;
  const OlderFile& older;

  // Copies the first `size` bytes of the file at `from` to the file at `to`, at its start.
  static bool copy_bytes(int from, int to, std::uint64_t size) {
    std::array<char, kCopyBytes> bytes;
    for (std::uint64_t done = 0; done < size;) {
      const ssize_t got =
          retry_interrupted([&] { return pread(from, bytes.data(), bytes.size(), static_cast<off_t>(done)); });
      const bool put = got > 0 && write_all(to, bytes.data(), static_cast<std::size_t>(got));
      date_long_ago(to);
      if (!put) return false;
      done += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  // Whether the complete new file at `from` is now the older file's contents.
  bool copy_from(int from) const {
    struct stat facts {};
    if (fstat(from, &facts) != 0) return false;
    const OwnedDescriptor to(open_older(place, older));
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (to.get() < 0 || locked_by_another(to.get()) || !reserve_before_writing_over(to.get(), size)) return false;
    date_long_ago(to.get());
    const bool copied =
        copy_bytes(from, to.get(), size) && ftruncate(to.get(), facts.st_size) == 0 && futimens(to.get(), nullptr) == 0;
    if (!copied) empty_and_remove_name(to.get(), place);
    return copied;
  }
};

// Whole pages on every system the converters are built for: the largest page size among them
// (64 KiB, on some arm64 kernels) is a multiple of every other.
constexpr std::uint64_t kWholePagesBytes = 64 * 1024;

// A regular file, or none, replaced by a new file made beside it, which takes its name by a
// rename once complete and closed, or where no rename may take the name is copied into it
// (CopyOverName). Not completed, the new file loses its name (or is emptied, where its folder
// refuses that or the name now holds another file).
struct BesideOutput final : OutputFile {
  BesideOutput(OutputPlace&& where, const OlderFile& replaced)
      : OutputFile(OwnedDescriptor(-1)), place(std::move(where)), older(replaced) {}

  bool prepare(std::uint64_t bytes) override {
    // No room is reserved: blocks reserved before a rename keep ext4 from writing the new data
    // out before the rename (auto_da_alloc), so a power cut could leave the name empty. A large
    // file that replaces an older one is written out as it is written instead, so that the rename
    // finds that writing done.
    write_out = older.found && writes_out_as_written(descriptor.get(), bytes);
    return true;
  }

  bool write(const char* bytes, std::size_t count) override {
    // Written out as written, the bytes go in parts, each part's whole pages written out once it
    // is written: a page still being filled, once written out, would have to be written again,
    // and the rename's own writing would wait for it.
    const std::size_t part_bytes = write_out ? kWriteOutPartBytes : count;
    for (std::size_t done = 0; done < count;) {
      const std::size_t part = std::min(part_bytes, count - done);
      if (!write_all(descriptor.get(), bytes + done, part)) return false;
      done += part;
      written += part;
      // Only pages not yet written out: a count of 0 would ask for the rest of the file.
      const std::uint64_t whole = written / kWholePagesBytes * kWholePagesBytes;
      if (write_out && whole > written_out) {
        start_writing_out(descriptor.get(), written_out, whole - written_out);
        written_out = whole;
      }
    }
    return true;
  }

  bool complete() override {
    // Only the run's own file takes the name: another run may have put its own at its name.
    if (!close_keeping_open(descriptor) || !is_ours()) return false;
    if (renameat(place.folder_or_here(), beside.data(), place.folder_or_here(), place.own_name()) == 0) return true;
    if (errno != EBUSY && errno != EPERM) return false;
    const bool copied = older.found && CopyOverName{place, older}.copy_from(descriptor.get());
    undo();
    return copied;
  }

  void undo() const override {
    // Emptied where the name can no longer be removed, so that it holds no space; a name that now
    // holds another file is left to it.
    const bool ours = descriptor.get() < 0 || is_ours();
    if (!ours || (unlinkat(place.folder_or_here(), beside.data(), 0) != 0 && errno != ENOENT)) {
      ftruncate(descriptor.get(), 0);
    }
  }

  // Whether the new file's name still holds the run's own file.
  bool is_ours() const {
    struct stat named {};
    struct stat own {};
    return fstatat(place.folder_or_here(), beside.data(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(descriptor.get(), &own) == 0 && same_file(named, own);
  }

  OutputPlace place;
  OlderFile older;
  std::array<char, kPathBytes> beside{};  // the new file, named from place.folder (or by path)
  // A large new file that replaces another is written out to the disk as it is written
  // (writes_out_as_written), up to `written_out`.
  bool write_out = false;
  std::uint64_t written = 0;
  std::uint64_t written_out = 0;
};

// A way of writing the output, made in memory of its own (the C allocator's, which reports
// running out by its result): null where there is none, nothing on disk changed.
template <typename Way, typename... Arguments>
Way* make_output(Arguments&&... arguments) {
  void* const place = std::malloc(sizeof(Way));
  return place == nullptr ? nullptr : ::new (place) Way(std::forward<Arguments>(arguments)...);
}

// An ending signal: the output being written is undone, then the signal ends the process as it
// would have, by its default action (put back by SA_RESETHAND), so that the shell and make see
// the interrupt.
void undo_output_and_end(int signal_number) {
  if (const OutputFile* const output = output_being_written.exchange(nullptr)) output->undo();
  raise(signal_number);
}

// Records `file` as the output being written, for an ending signal to undo.
void record(const OutputFile& file) { output_being_written.store(&file); }

// Puts `text` and a NUL into `into`; false where they do not fit.
bool put_name(std::string_view text, std::array<char, kPathBytes>& into) {
  if (text.size() >= into.size()) return false;
  text.copy(into.data(), text.size());
  into[text.size()] = '\0';
  return true;
}

// The file that writing to `path` replaces, into `name`: the path with its symlinks followed to
// the file they point to, which need not exist yet, as many as the system follows. False where
// it cannot be told (a name too long, more links than the system follows).
bool follow_links(const char* path, std::array<char, kPathBytes>& name) {
  if (!put_name(path, name)) return false;
  std::array<char, kPathBytes> target;
  for (int links = 0;; ++links) {
    const ssize_t length = readlink(name.data(), target.data(), target.size());
    // No link: the file itself, or nothing yet.
    if (length < 0) return errno == EINVAL || errno == ENOENT;
    if (links == most_links()) return false;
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
}

// Opens the folder that holds place.name, from which its files are then named, and says where
// the file's own name starts.
void open_folder_of(OutputPlace& place) {
  const std::string_view name(place.name.data());
  const std::size_t slash = name.rfind('/');
  place.leaf = slash == std::string_view::npos ? 0 : slash + 1;
  std::array<char, kPathBytes> folder;
  put_name(slash == std::string_view::npos ? "." : name.substr(0, slash == 0 ? 1 : slash), folder);
  place.folder = OwnedDescriptor(open_folder(folder.data()));
}

// How often the run looks at the output's path where what stands there changes while it looks.
constexpr int kMostLooks = 8;

// Whether place.name, looked up from its folder, holds what the first look at the path saw: the
// same file, or nothing yet.
bool names_what_was_seen(const OutputPlace& place, const OlderFile& older) {
  struct stat there {};
  if (fstatat(place.folder_or_here(), place.own_name(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return !older.found && errno == ENOENT;
  }
  return older.found && same_file(there, older.status);
}

// What the first look at the output's path found.
enum class Found { Regular, Device, Refused };

// The first look at what stands at `path`, by its status: a regular file is opened only where it
// is written under its name, so that until the new file takes its name the older one is
// untouched, and a program that watches it sees nothing happen to it. A regular file the run
// may write, or none, gives its place (followed, in its folder, where that can be told) and the
// older file; where what stands there changes while the run looks (another run replacing it),
// the run looks again.
Found look_at_path(const char* path, OutputPlace& place, OlderFile& older) {
  for (int look = 1;; ++look) {
    older = OlderFile();
    if (stat(path, &older.status) == 0) {
      if (S_ISDIR(older.status.st_mode)) return Found::Refused;
      if (!S_ISREG(older.status.st_mode)) return Found::Device;
      // A file the run may not write is refused, as opening it for writing would refuse it.
      if (is_console(-1, older.status) || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return Found::Refused;
      older.found = true;
    } else if (errno != ENOENT) {
      return Found::Refused;
    }
    // Its replacement is made beside the file the path leads to, in the folder opened for it,
    // where that name there holds what the first look saw.
    place.folder = OwnedDescriptor(-1);
    place.followed = follow_links(path, place.name);
    if (place.followed) {
      open_folder_of(place);
      if (names_what_was_seen(place, older)) return Found::Regular;
      // Seen again and again to change, the path names no file of a folder (a link of /proc): it
      // is then written as it is given.
      if (look < kMostLooks) continue;
      place.folder = OwnedDescriptor(-1);
      place.followed = false;
    }
    place.leaf = 0;
    return put_name(path, place.name) ? Found::Regular : Found::Refused;
  }
}

// The longest name of a file that the place's folder takes, as it tells.
std::size_t longest_name(const OutputPlace& place) {
  const std::size_t most = place.folder.get() >= 0 ? longest_name_in(place.folder.get()) : 0;
  return most > 0 ? most : kLongestNameUnits;
}

// What tells the names of two runs' new files apart: the process and the clock.
std::uint64_t beside_name_seed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(now.tv_sec) << 30;
}

enum class Making { Made, NoRoom, Failed };

// Makes the new file beside the output's place, exclusively, and records it as the output being
// written: NoRoom where the folder takes no new file (the run may not write it), Failed where
// nothing can be written there at all. It is open for reading too, for a copy over a name that
// cannot be renamed over. Replacing an older file, it is made for its owner alone, until it has
// the older file's permissions; a new output is made with 0666 less the umask.
Making make_beside(BesideOutput& file) {
  const OutputPlace& place = file.place;
  const std::string_view name(place.name.data());
  const std::string_view folder = place.folder.get() >= 0 ? std::string_view() : name.substr(0, place.leaf);
  char* const letters =
      put_beside_name(folder, name.substr(place.leaf), longest_name(place), std::span<char>(file.beside));
  if (letters == nullptr) return Making::NoRoom;
  const mode_t mode = file.older.found ? 0600 : 0666;
  const std::uint64_t seed = beside_name_seed();
  for (int attempt = 0; attempt < kMostBesideNames; ++attempt) {
    put_unique_letters(letters, seed, attempt);
    int error = 0;
    {
      const EndingSignalsHeld held;
      file.descriptor = OwnedDescriptor(
          openat(place.folder_or_here(), file.beside.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      error = errno;
      if (file.descriptor.get() >= 0) {
        record(file);
        return Making::Made;
      }
    }
    if (error == EEXIST) continue;
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG ? Making::NoRoom
                                                                                        : Making::Failed;
  }
  return Making::Failed;
}

// Gives the new file what a user set on the file it replaces, where the file system keeps it
// and the user may: run as root its owner and group, else its group where the user belongs to
// it; its access list, or none where it had none (system_linux.cpp); its permission bits last,
// so that until the list and the bits are both in place the file is its owner's alone. The
// set-user-ID, set-group-ID and sticky bits are not kept (an output is no program to run), nor
// other extended attributes. False where the older file is no longer the one the run checked.
bool keep_what_was_set(const BesideOutput& file) {
  const int descriptor = file.descriptor.get();
  const struct stat& older = file.older.status;
  if (geteuid() == 0) {
    fchown(descriptor, older.st_uid, older.st_gid);
  } else {
    fchown(descriptor, static_cast<uid_t>(-1), older.st_gid);
  }
  const OutputPlace& place = file.place;
  if (!keep_access_list(place.folder_or_here(), place.own_name(), place.name.data(), older, descriptor)) return false;
  fchmod(descriptor, older.st_mode & 0777);
  return true;
}

// The output written under its own name, where nothing can be made beside it: the older file
// (its contents untouched until the first write), or a new one; locked against another run
// writing it, and only then recorded as the output being written, so that a run never undoes a
// file that another run holds (one that made it may lose it to another that found it made, and
// then leaves it to that one). Null where it cannot be opened or locked, or where there is no
// memory for it (nothing changed then).
UnderNameOutput* write_under_name(OutputPlace&& place, const OlderFile& older, bool& out_of_memory) {
  // The older file is opened while the ending signals are free: opening it waits for a lease to be
  // given back. A new one is made, locked and recorded while they are held, so that none finds it
  // made and not yet the run's to undo.
  OwnedDescriptor opened(older.found ? open_older(place, older) : -1);
  if (older.found && (opened.get() < 0 || locked_by_another(opened.get()))) return nullptr;
  void* const memory = std::malloc(sizeof(UnderNameOutput));
  out_of_memory = memory == nullptr;
  if (out_of_memory) return nullptr;
  const EndingSignalsHeld held;
  if (!older.found) {
    opened = OwnedDescriptor(
        openat(place.folder_or_here(), place.own_name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (opened.get() < 0 || locked_by_another(opened.get())) {
      std::free(memory);
      return nullptr;
    }
  }
  auto* const file = ::new (memory) UnderNameOutput(std::move(opened), std::move(place), !older.found);
  record(*file);
  return file;
}

}  // namespace

void prepare_process() {
  // A refused write fails as a call, and the run reports it.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  const sigset_t ending = ending_signals();
  for (int signal_number = 1; signal_number < kSignalNumbers; ++signal_number) {
    if (sigismember(&ending, signal_number) != 1) continue;
    struct sigaction action {};
    // A signal ignored when the run started (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = undo_output_and_end;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    // While one is handled the others wait.
    action.sa_mask = ending;
    sigaction(signal_number, &action, nullptr);
  }
}

void OutputFileClose::operator()(OutputFile* output) const {
  {
    // An output let go without being closed complete was not completed.
    const EndingSignalsHeld held;
    const OutputFile* recorded = output;
    if (output_being_written.compare_exchange_strong(recorded, nullptr)) output->undo();
  }
  // The memory of the way it was written, whose first part the OutputFile is.
  void* const memory = dynamic_cast<void*>(output);
  output->~OutputFile();
  std::free(memory);
}

namespace {

// Whether an output may be written any way its path allows, or only into a new file beside it.
enum class Placing { AnyWay, BesideOnly };

// create_output, or with Placing::BesideOnly create_output_beside: then CannotCreate, nothing
// changed, where the output would be written another way.
OutputOpening open_output(const char* path, OutputHandle& output, Placing placing) {
  OutputPlace place;
  OlderFile older;
  const bool beside_only = placing == Placing::BesideOnly;
  switch (look_at_path(path, place, older)) {
    case Found::Refused: return OutputOpening::CannotCreate;
    case Found::Device: {
      if (beside_only) return OutputOpening::CannotCreate;
      OutputHandle device(make_output<DeviceOutput>(OwnedDescriptor(-1)));
      if (!device) return OutputOpening::OutOfMemory;
      // Opened for writing: that waits as a write would, for a FIFO's reader.
      device->descriptor = OwnedDescriptor(retry_interrupted([&] { return open(path, O_WRONLY | O_CLOEXEC); }));
      struct stat facts {};
      if (device->descriptor.get() < 0 || fstat(device->descriptor.get(), &facts) != 0 ||
          is_console(device->descriptor.get(), facts) || S_ISREG(facts.st_mode)) {
        return OutputOpening::CannotCreate;
      }
      output = std::move(device);
      return OutputOpening::Opened;
    }
    case Found::Regular: break;
  }
  if (place.followed) {
    // A path that ends in a slash names a folder, never a file.
    if (place.name[place.leaf] == '\0') return OutputOpening::CannotCreate;
    // A folder that keeps every name would keep the new file's too.
    if (!folder_keeps_its_names(place.folder.get())) {
      BesideOutput* const made = make_output<BesideOutput>(std::move(place), older);
      if (made == nullptr) return OutputOpening::OutOfMemory;
      // Letting the handle go removes the new file again.
      OutputHandle beside(made);
      switch (make_beside(*made)) {
        case Making::Made:
          if (older.found && !keep_what_was_set(*made)) return OutputOpening::CannotCreate;
          output = std::move(beside);
          return OutputOpening::Opened;
        case Making::NoRoom: place = std::move(made->place); break;
        case Making::Failed: return OutputOpening::CannotCreate;
      }
    }
  }
  if (beside_only) return OutputOpening::CannotCreate;
  bool out_of_memory = false;
  OutputHandle under_name(write_under_name(std::move(place), older, out_of_memory));
  if (!under_name) return out_of_memory ? OutputOpening::OutOfMemory : OutputOpening::CannotCreate;
  output = std::move(under_name);
  return OutputOpening::Opened;
}

}  // namespace

OutputOpening create_output(const char* path, OutputHandle& output) {
  return open_output(path, output, Placing::AnyWay);
}

bool create_output_beside(const char* path, OutputHandle& output) {
  return open_output(path, output, Placing::BesideOnly) == OutputOpening::Opened;
}

bool reserve_output_space(OutputFile& output, std::uint64_t bytes) { return output.prepare(bytes); }

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  return output.write(static_cast<const char*>(bytes), count);
}

bool close_output(OutputHandle output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  // From the closing to the taking of the name, an ending signal waits: it then finds the output
  // complete under its name, or undone.
  const EndingSignalsHeld held;
  const bool complete = output->complete();
  const OutputFile* recorded = output.get();
  if (output_being_written.compare_exchange_strong(recorded, nullptr) && !complete) output->undo();
  return complete;
}

}  // namespace kestrolm
