// Twin: vandrisk/system_posix.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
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
#include "system_posix.h"

namespace kestrolm {

namespace {

// What a call that returns a count or -1 gives, tried again while a signal interrupts it.
template <typename Call>
auto retry_interrupted(Call call) {
  while (true) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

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

// How the output is written (create_output).
enum class OutputWay {
  Beside,     // into a new file beside `name`, renamed over it once complete
  UnderName,  // a regular file written under its own name, where nothing can be made beside it
  AsItIs,     // a FIFO or a device, never removed
};

}  // namespace

// The output file, open for writing.
struct OutputFile {
  // What the bytes go to; once closed (Beside, UnderName), the same open file, kept for a copy or
  // an undoing.
  OwnedDescriptor descriptor{-1};
  // Beside: a large new file that replaces another is written out to the disk as it is written
  // (writes_out_as_written), up to `written_out`.
  bool write_out = false;
  std::uint64_t written_out = 0;
  // Beside, UnderName: the folder that holds `name`, which its files are made, renamed and
  // removed in, whatever happens to the folder's path meanwhile; -1 where names go by path.
  OwnedDescriptor folder{-1};
  OutputWay way = OutputWay::AsItIs;
  bool followed = false;  // `name` is the file's own, its links followed (else the path as given)
  bool replaces = false;  // a regular file stood at the path when the run began: `older`
  bool made = false;      // UnderName: the file was made by this run
  // UnderName: a byte has been written over the older contents, which only emptying can now undo.
  std::atomic<bool> touched{false};
  std::uint64_t written = 0;  // the bytes written, the length an output under its name is cut to
  struct stat older {};
  std::size_t leaf = 0;                   // where the file's own name starts in `name`
  std::array<char, kPathBytes> name{};    // the file the output replaces
  std::array<char, kPathBytes> beside{};  // Beside: the new file, named from `folder` (or by path)
};

namespace {

// Where the output's names are looked up from, and its own name there.
int folder_of(const OutputFile& file) { return file.folder.get() >= 0 ? file.folder.get() : AT_FDCWD; }
const char* name_in_folder(const OutputFile& file) {
  return file.folder.get() >= 0 ? file.name.data() + file.leaf : file.name.data();
}

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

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
// runs by then: the map's readers are done before the output is made.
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

// Whether the name of the new file beside the output still holds the run's own file: another run
// given that name as its output may have put its own there.
bool beside_is_ours(const OutputFile& output) {
  struct stat named {};
  struct stat own {};
  return fstatat(folder_of(output), output.beside.data(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(output.descriptor.get(), &own) == 0 && same_file(named, own);
}

// The new file beside the output loses its name, where the name is still its own; where its
// folder refuses that (made unwritable meanwhile), or the name now holds another file, it is
// emptied, holding no space. Whether it has no name left.
bool remove_beside(const OutputFile& output) {
  if (!beside_is_ours(output)) {
    ftruncate(output.descriptor.get(), 0);
    return true;
  }
  if (unlinkat(folder_of(output), output.beside.data(), 0) == 0 || errno == ENOENT) return true;
  ftruncate(output.descriptor.get(), 0);
  return false;
}

// A file written over under its own name (an output under its name, or the older file that a
// copy goes into) is dated long ago from before its first byte until it is whole, and again
// after each write, which dates it anew: make or Ninja, finding it cut by a kill that nothing can
// catch, take it for older than its input and convert again. Only between a write and the dating
// after it does it carry the time of that write. A user who does not own the file may not date
// it so (the copy into another user's file, in a sticky folder): there it keeps its times.
constexpr timespec kLongAgo[2]{{0, UTIME_OMIT}, {0, 0}};
void date_long_ago(int descriptor) { futimens(descriptor, kLongAgo); }

// The file under output.name, open at `descriptor`, that did not come out whole is emptied, so
// that no other link of it keeps cut bytes, and then loses its name where its folder lets it
// (only where its links were followed, so that a link keeps its name). Whether it was emptied.
bool empty_and_remove_name(int descriptor, const OutputFile& output) {
  const bool emptied = ftruncate(descriptor, 0) == 0;
  // Where the name stays (the folder refuses the removal, or the path was written as given), the
  // emptied file is no output either.
  date_long_ago(descriptor);
  if (output.followed) unlinkat(folder_of(output), name_in_folder(output), 0);
  return emptied;
}

// A file written under its own name that did not come out whole: the older contents are lost
// once the first byte went over them. One this run made is removed likewise; one it has not yet
// written is as it was.
bool empty_and_remove(const OutputFile& output) {
  if (!output.made && !output.touched.load(std::memory_order_relaxed)) return true;
  return empty_and_remove_name(output.descriptor.get(), output);
}

// Undoes an output that was not completed (create_output says how), by calls that are safe in a
// signal handler; whether all of it could be done.
bool undo_output(const OutputFile& output) {
  switch (output.way) {
    case OutputWay::Beside: return remove_beside(output);
    case OutputWay::UnderName: return empty_and_remove(output);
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

// Reserves room for the first `bytes` bytes of the file at `descriptor` before any of its
// contents is written over: false where the disk has no room for them, whatever it took past
// the file's end then given back, its contents as they were.
bool reserve_before_writing_over(int descriptor, std::uint64_t bytes) {
  if (reserve_room(descriptor, bytes)) return true;
  struct stat facts {};
  if (fstat(descriptor, &facts) == 0) ftruncate(descriptor, facts.st_size);
  return false;
}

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

// Opens the folder that holds file.name, from which its files are then named, and says where
// the file's own name starts.
void open_folder_of(OutputFile& file) {
  const std::string_view name(file.name.data());
  const std::size_t slash = name.rfind('/');
  file.leaf = slash == std::string_view::npos ? 0 : slash + 1;
  std::array<char, kPathBytes> folder;
  put_name(slash == std::string_view::npos ? "." : name.substr(0, slash == 0 ? 1 : slash), folder);
  file.folder = OwnedDescriptor(open_folder(folder.data()));
}

// The longest name of a file that file.name's folder takes, as it tells.
std::size_t longest_name(const OutputFile& file) {
  const std::size_t most = file.folder.get() >= 0 ? longest_name_in(file.folder.get()) : 0;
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

// Makes the new file beside file.name, exclusively, and records it as the output being written:
// NoRoom where the folder takes no new file (the run may not write it), Failed where nothing can
// be written there at all. It is open for reading too, for a copy over a name that cannot be
// renamed over. Replacing an older file, it is made for its owner alone, until it has the older
// file's permissions; a new output is made with 0666 less the umask.
Making make_beside(OutputFile& file) {
  const std::string_view name(file.name.data());
  const std::string_view folder = file.folder.get() >= 0 ? std::string_view() : name.substr(0, file.leaf);
  char* const letters =
      put_beside_name(folder, name.substr(file.leaf), longest_name(file), std::span<char>(file.beside));
  if (letters == nullptr) return Making::NoRoom;
  const mode_t mode = file.replaces ? 0600 : 0666;
  const std::uint64_t seed = beside_name_seed();
  for (int attempt = 0; attempt < kMostBesideNames; ++attempt) {
    put_unique_letters(letters, seed, attempt);
    int error = 0;
    {
      const EndingSignalsHeld held;
      file.descriptor =
          OwnedDescriptor(openat(folder_of(file), file.beside.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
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

// Gives the new file what a user set on the file it replaces, where the file system keeps it
// and the user may: run as root its owner and group, else its group where the user belongs to
// it; its access list, or none where it had none (system_linux.cpp); its permission bits last,
// so that until the list and the bits are both in place the file is its owner's alone. The
// set-user-ID, set-group-ID and sticky bits are not kept (an output is no program to run), nor
// other extended attributes. False where the older file is no longer the one the run checked.
bool keep_what_was_set(const OutputFile& file) {
  const int descriptor = file.descriptor.get();
  if (geteuid() == 0) {
    fchown(descriptor, file.older.st_uid, file.older.st_gid);
  } else {
    fchown(descriptor, static_cast<uid_t>(-1), file.older.st_gid);
  }
  if (!keep_access_list(folder_of(file), name_in_folder(file), file.name.data(), file.older, descriptor)) return false;
  fchmod(descriptor, file.older.st_mode & 0777);
  return true;
}

// The older file under file.name opened for writing: from its folder and never through a link
// where its links were followed; -1 unless it is the file that stood at the path when the run
// began. A FIFO put there meanwhile is not waited for; a lease another program holds on the file
// is given back first, as any opening for writing waits for.
int open_older(const OutputFile& file) {
  const int flags = O_WRONLY | O_CLOEXEC | (file.followed ? O_NOFOLLOW : 0);
  const auto open_older_with = [&file](int with) {
    return retry_interrupted([&] { return openat(folder_of(file), name_in_folder(file), with); });
  };
  int descriptor = open_older_with(flags | O_NONBLOCK);
  if (descriptor < 0 && errno == EWOULDBLOCK) descriptor = open_older_with(flags);
  OwnedDescriptor older(descriptor);
  struct stat facts {};
  if (older.get() < 0 || fstat(older.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || !same_file(facts, file.older) ||
      fcntl(older.get(), F_SETFL, 0) != 0) {
    return -1;
  }
  return older.release();
}

// The output written under its own name, where nothing can be made beside it: the older file
// (its contents untouched until the first write), or a new one; locked against another run
// writing it, and only then recorded as the output being written, so that a run never undoes a
// file that another run holds (one that made it may lose it to another that found it made, and
// then leaves it to that one).
bool write_under_name(OutputFile& file) {
  // The older file is opened while the ending signals are free: opening it waits for a lease to be
  // given back. A new one is made, locked and recorded while they are held, so that none finds it
  // made and not yet the run's to undo.
  OwnedDescriptor opened(file.replaces ? open_older(file) : -1);
  if (file.replaces && (opened.get() < 0 || locked_by_another(opened.get()))) return false;
  const EndingSignalsHeld held;
  if (!file.replaces) {
    opened = OwnedDescriptor(
        openat(folder_of(file), name_in_folder(file), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (opened.get() < 0 || locked_by_another(opened.get())) return false;
  }
  file.descriptor = std::move(opened);
  file.made = !file.replaces;
  file.way = OutputWay::UnderName;
  output_being_written.store(&file);
  return true;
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
    if (output_being_written.compare_exchange_strong(recorded, nullptr)) undo_output(*output);
  }
  output->~OutputFile();
  std::free(output);
}

namespace {

// How often the run looks at the output's path where what stands there changes while it looks.
constexpr int kMostLooks = 8;

// Whether file.name, looked up from its folder, holds what the first look at the path saw: the
// same file, or nothing yet.
bool names_what_was_seen(const OutputFile& file) {
  struct stat there {};
  if (fstatat(folder_of(file), name_in_folder(file), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return !file.replaces && errno == ENOENT;
  }
  return file.replaces && same_file(there, file.older);
}

}  // namespace

OutputOpening create_output(const char* path, OutputHandle& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  std::unique_ptr<void, CFree> place(std::malloc(sizeof(OutputFile)));
  if (!place) return OutputOpening::OutOfMemory;
  OutputHandle opened(::new (place.release()) OutputFile);
  OutputFile& file = *opened;
  // The first look at what stands at the path is by its status: a regular file is opened only
  // where it is written under its name, so that until the new file takes its name the older one
  // is untouched, and a program that watches it sees nothing happen to it. Where what stands
  // there changes while the run looks (another run replacing it), the run looks again.
  struct stat facts {};
  for (int look = 1;; ++look) {
    file.replaces = false;
    if (stat(path, &facts) == 0) {
      if (S_ISDIR(facts.st_mode)) return OutputOpening::CannotCreate;
      if (!S_ISREG(facts.st_mode)) {
        // A FIFO or a device, opened for writing: that waits as a write would, for a FIFO's reader.
        file.descriptor = OwnedDescriptor(retry_interrupted([&] { return open(path, O_WRONLY | O_CLOEXEC); }));
        if (file.descriptor.get() < 0 || fstat(file.descriptor.get(), &facts) != 0 ||
            is_console(file.descriptor.get(), facts) || S_ISREG(facts.st_mode)) {
          return OutputOpening::CannotCreate;
        }
        output = std::move(opened);
        return OutputOpening::Opened;
      }
      // A file the run may not write is refused, as opening it for writing would refuse it.
      if (is_console(-1, facts) || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
        return OutputOpening::CannotCreate;
      }
      file.replaces = true;
      file.older = facts;
    } else if (errno != ENOENT) {
      return OutputOpening::CannotCreate;
    }
    // Its replacement is made beside the file the path leads to, in the folder opened for it,
    // where that name there holds what the first look saw.
    file.followed = follow_links(path, file.name);
    if (!file.followed) break;
    open_folder_of(file);
    if (names_what_was_seen(file)) break;
    file.folder = OwnedDescriptor(-1);
    // Seen again and again to change, the path names no file of a folder (a link of /proc): it is
    // then written as it is given.
    if (look == kMostLooks) {
      file.followed = false;
      break;
    }
  }
  if (file.followed) {
    // A path that ends in a slash names a folder, never a file.
    if (file.name[file.leaf] == '\0') return OutputOpening::CannotCreate;
    // A folder that keeps every name would keep the new file's too.
    switch (folder_keeps_its_names(file.folder.get()) ? Making::NoRoom : make_beside(file)) {
      case Making::Made:
        // Letting the handle go removes the new file again.
        if (file.replaces && !keep_what_was_set(file)) return OutputOpening::CannotCreate;
        output = std::move(opened);
        return OutputOpening::Opened;
      case Making::NoRoom: break;
      case Making::Failed: return OutputOpening::CannotCreate;
    }
  } else if (!put_name(path, file.name)) {
    return OutputOpening::CannotCreate;
  }
  if (!write_under_name(file)) return OutputOpening::CannotCreate;
  output = std::move(opened);
  return OutputOpening::Opened;
}

bool reserve_output_space(OutputFile& output, std::uint64_t bytes) {
  // Only an output written under its name has older contents that a full disk could cost. A new
  // file beside it reserves nothing: blocks reserved before a rename keep ext4 from writing the
  // new data out before the rename (auto_da_alloc), so a power cut could leave the name empty.
  // One that replaces an older file is written out as it is written instead, where it is large,
  // so that the rename finds that writing done.
  output.write_out =
      output.way == OutputWay::Beside && output.replaces && writes_out_as_written(output.descriptor.get(), bytes);
  return output.way != OutputWay::UnderName || reserve_before_writing_over(output.descriptor.get(), bytes);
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

// Copies the first `size` bytes of the file at `from` to the file at `to`, at its start.
bool copy_bytes(int from, int to, std::uint64_t size) {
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

// Copies the complete new file into the older file under its name, for a name that no other
// file can take (a file mounted on its own, EBUSY; a folder whose sticky bit keeps others' files,
// EPERM), as writing it under its name would have done; then removes the new file. It works on
// the new file's open descriptor and on its folder's, never on a name opened again (open_older):
// only the file that stood at the path when the run began is written into. Room for the copy is
// reserved before a byte of the older file is written over; where the copy fails after that,
// the older file is undone as an output written under its name is. Whether the output is
// complete.
bool copy_over_name(const OutputFile& file) {
  bool copied = false;
  struct stat facts {};
  if (file.replaces && fstat(file.descriptor.get(), &facts) == 0) {
    const OwnedDescriptor older(open_older(file));
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (older.get() >= 0 && !locked_by_another(older.get()) && reserve_before_writing_over(older.get(), size)) {
      date_long_ago(older.get());
      copied = copy_bytes(file.descriptor.get(), older.get(), size) && ftruncate(older.get(), facts.st_size) == 0 &&
               futimens(older.get(), nullptr) == 0;
      if (!copied) empty_and_remove_name(older.get(), file);
    }
  }
  remove_beside(file);
  return copied;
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

// Whole pages on every system the converters are built for: the largest page size among them
// (64 KiB, on some arm64 kernels) is a multiple of every other.
constexpr std::uint64_t kWholePagesBytes = 64 * 1024;

}  // namespace

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  const bool under_name = output.way == OutputWay::UnderName;
  if (under_name) date_long_ago(output.descriptor.get());
  output.touched.store(true, std::memory_order_relaxed);
  const auto* const from = static_cast<const char*>(bytes);
  // Written out as written, the bytes go in parts, each part's whole pages written out once it
  // is written: a page still being filled, once written out, would have to be written again, and
  // the rename's own writing would wait for it.
  const std::size_t piece = output.write_out ? kWriteOutPartBytes : count;
  for (std::size_t done = 0; done < count;) {
    const std::size_t part = std::min(piece, count - done);
    const bool put = write_all(output.descriptor.get(), from + done, part);
    if (under_name) date_long_ago(output.descriptor.get());
    if (!put) return false;
    done += part;
    output.written += part;
    if (output.write_out) {
      const std::uint64_t whole = output.written / kWholePagesBytes * kWholePagesBytes;
      start_writing_out(output.descriptor.get(), output.written_out, whole - output.written_out);
      output.written_out = whole;
    }
  }
  return true;
}

bool close_output(OutputHandle output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  // From the closing to the taking of the name, an ending signal waits: it then finds the output
  // complete under its name, or undone.
  const EndingSignalsHeld held;
  OutputFile& file = *output;
  bool complete = false;
  bool undoable = true;
  switch (file.way) {
    case OutputWay::Beside:
      // Only the run's own file takes the name: another run may have put its own at its name.
      complete = close_keeping_open(file.descriptor) && beside_is_ours(file);
      if (complete && renameat(folder_of(file), file.beside.data(), folder_of(file), name_in_folder(file)) != 0) {
        complete = (errno == EBUSY || errno == EPERM) && copy_over_name(file);
      }
      break;
    case OutputWay::UnderName:
      // What is left of the older contents past the new end goes; whole, it is dated now.
      complete = ftruncate(file.descriptor.get(), static_cast<off_t>(file.written)) == 0 &&
                 futimens(file.descriptor.get(), nullptr) == 0 && close_keeping_open(file.descriptor);
      // Any close of the file drops a process's lock (the POSIX files'): it is taken again before
      // the file is undone, and where another run holds it by then, the file is that run's.
      undoable = complete || !locked_by_another(file.descriptor.get());
      break;
    case OutputWay::AsItIs: complete = close(file.descriptor.release()) == 0; break;
  }
  const OutputFile* recorded = &file;
  if (output_being_written.compare_exchange_strong(recorded, nullptr) && !complete && undoable) undo_output(file);
  return complete;
}

}  // namespace kestrolm
