// Twin: vandrisk/platform/system_windows.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Kestrolm's calls to the system on Windows: the C runtime's streams and its own calls (_wfopen,
// _fstat64, _fseeki64); the output made by CreateFileW beside the file it replaces and moved over
// it by MoveFileExW, and a console handler for Ctrl-C. The paths are UTF-8 (main_windows.cpp);
// the files are opened by their UTF-16 names (wide_text.h), so that a name in any script is the
// file meant, and a long path by its \\?\ form.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "beside_name.h"
#include "system.h"
#include "wide_text.h"

namespace kestrolm {

namespace {

// The UTF-16 name of the UTF-8 `path`, as Windows opens it, into `name`; false for a path that
// Windows could not have given, a file that cannot be opened.
bool put_file_name(const char* path, std::span<wchar_t> name) {
  if (!put_utf16(std::string_view(path), name)) return false;
  // A path whose full form reaches MAX_PATH is opened by its \\?\ form, which Windows takes
  // whether or not long paths are enabled; a shorter one as it is given.
  std::array<wchar_t, kWidePathUnits> full;
  const DWORD full_units = GetFullPathNameW(name.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  return full_units < kUsualPathUnits || full_units >= full.size() ||
         put_long_path_form(std::wstring_view(full.data(), full_units), name);
}

// The file at the UTF-8 `path` opened for reading bytes, by its UTF-16 name; null when it cannot
// be opened.
std::FILE* open_for_reading(const char* path) {
  std::array<wchar_t, kWidePathUnits> name;
  return put_file_name(path, std::span<wchar_t>(name)) ? _wfopen(name.data(), L"rb") : nullptr;
}

// Owns a handle from CreateFileW and closes it, unless it was released.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) CloseHandle(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// Which file an open handle is: its volume and its index there, which stay the file's whatever
// it is named.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `handle` into `identity`; false where the system cannot tell.
bool identify(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (GetFileInformationByHandle(handle, &facts) == 0) return false;
  identity = {facts.dwVolumeSerialNumber, facts.nFileIndexHigh, facts.nFileIndexLow};
  return true;
}

// A stream of the C runtime, closed when it is let go.
struct StreamClose {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using OwnedStream = std::unique_ptr<std::FILE, StreamClose>;

}  // namespace

struct InputFile {
  OwnedStream stream;
  bool regular = false;  // read at the offsets asked for, not as it comes
};

void InputFileClose::operator()(InputFile* input) const {
  input->~InputFile();
  std::free(input);
}

InputOpening open_input(const char* path, PipeOpening, InputHandle& input, InputFacts& facts) {
  // Opening a directory fails here, so a directory is a file that cannot be opened.
  OwnedStream stream(open_for_reading(path));
  if (!stream) return InputOpening::CannotOpen;
  struct _stat64 status {};
  facts.regular = _fstat64(_fileno(stream.get()), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
  if (facts.regular && _fseeki64(stream.get(), 0, SEEK_END) == 0) {
    const __int64 end = _ftelli64(stream.get());
    facts.end = end < 0 ? -1 : static_cast<std::int64_t>(end);
    // Back to the start, as on Linux and POSIX: a stream left at its end would read as empty.
    if (_fseeki64(stream.get(), 0, SEEK_SET) != 0) return InputOpening::CannotOpen;
  }
  void* const place = std::malloc(sizeof(InputFile));
  if (place == nullptr) return InputOpening::OutOfMemory;
  input.reset(::new (place) InputFile{std::move(stream), facts.regular});
  return InputOpening::Opened;
}

// One thread reads: a regular file's stream is moved to `offset`, anything else read as it comes.
std::ptrdiff_t read_input(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity) {
  std::FILE* const stream = input.stream.get();
  if (input.regular && _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0) return -1;
  const std::size_t got = std::fread(into, 1, capacity, stream);
  if (got < capacity && std::ferror(stream)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

// The output, open for writing: a small type of its own for each way of writing it, chosen once
// by create_output, each with its own fields, its writing, its completing and its undoing
// (docs/design.md has the table of what each leaves). Each is made in memory of its own size
// (make_output) and let go by OutputFileClose.
struct OutputFile {
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  virtual ~OutputFile() = default;

  // Readies it for its `bytes`, before the first write (reserve_output_space).
  virtual bool prepare(std::uint64_t bytes) = 0;
  // Writes all `count` bytes at `bytes`; false when a write failed.
  virtual bool write(const char* bytes, std::size_t count) = 0;
  // Closes it, complete under its name; false where that failed. output_lock is held.
  virtual bool complete() = 0;
  // Undoes an output not completed, through the handle the run keeps. output_lock is held.
  virtual void undo() const = 0;

  // The C runtime's stream the bytes go through, unbuffered.
  OwnedStream stream;
  // The file the bytes go to, kept open after the stream is closed, for the undoing, which goes
  // through it (and not by a name that may meanwhile be another file's); a device keeps none.
  OwnedHandle kept{INVALID_HANDLE_VALUE};
};

namespace {

// The output while it is being written, for Ctrl-C, Ctrl-Break or the console closing to undo:
// the process's own, as its console handler is. Windows calls the handler on a thread of its
// own, so the handler, close_output and the handle's deleter take it, and undo or complete the
// output, only while they hold `output_lock`: none of them reads what another is freeing, and
// the output is undone once, or completed, never both.
SRWLOCK output_lock = SRWLOCK_INIT;
const OutputFile* output_being_written = nullptr;
// Set by the handler: the process is ending, so no output is made from then on (the system ends
// the process on another thread, which this one could otherwise outrun).
bool process_ending = false;

// Holds output_lock while it lives.
class OutputLocked {
 public:
  OutputLocked() { AcquireSRWLockExclusive(&output_lock); }
  OutputLocked(const OutputLocked&) = delete;
  OutputLocked& operator=(const OutputLocked&) = delete;
  ~OutputLocked() { ReleaseSRWLockExclusive(&output_lock); }
};

// Everyone may read, write and remove a file opened so (what stands at the path, looked at); the
// files the run writes, the new one beside the output and one under its own name, others may read
// but not write, so that a second run is refused while the first writes.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareReadingAndRemoving = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Opens the file `name` for writing, with the right to remove it too where the user has it (a
// folder the run may not write may deny it), sharing as `share` says; `how` as CreateFileW has it.
HANDLE open_for_writing(const wchar_t* name, DWORD share, DWORD how) {
  const HANDLE handle = CreateFileW(name, GENERIC_WRITE | DELETE, share, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return handle;
  return CreateFileW(name, GENERIC_WRITE, share, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file written over under its own name (an output under its name, or the older file that a
// copy goes into) is dated long ago (1970, as on POSIX) from before its first byte until it is
// whole, and again after each write, so that make or Ninja, finding it cut by a run that was
// ended from outside (TerminateProcess, Task Manager), take it for older than its input and
// convert again.
constexpr FILETIME kLongAgo{0xD53E8000, 0x019DB1DE};  // 1970-01-01, in 100 ns since 1601
void date_long_ago(HANDLE handle) { SetFileTime(handle, nullptr, nullptr, &kLongAgo); }
bool date_now(HANDLE handle) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(handle, nullptr, nullptr, &now) != 0;
}

// The file at `handle` loses its name, once the last handle to it is closed, where the handle
// may remove it; whether it will.
bool remove_through(HANDLE handle) {
  FILE_DISPOSITION_INFO removed{};
  removed.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &removed, sizeof(removed)) != 0;
}

// A file written under its own name that did not come out whole is emptied through the handle the
// run holds, so that no other link of it keeps cut bytes, dated long ago, and then loses its name
// where it can. Whether it was emptied.
bool empty_and_remove(HANDLE handle) {
  FILE_END_OF_FILE_INFO end{};
  const bool emptied = SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof(end)) != 0;
  date_long_ago(handle);
  remove_through(handle);
  return emptied;
}

// Reserves room for the first `bytes` bytes of the file at `handle` before any of its contents
// is written over: false where the disk has none. Its length and contents stay as they are; only
// a file shorter than `bytes` is given more (a smaller allocation would cut it).
bool reserve_before_writing_over(HANDLE handle, std::uint64_t bytes) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle, &size) == 0 || static_cast<std::uint64_t>(size.QuadPart) >= bytes) return true;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof(allocation)) != 0) return true;
  const DWORD error = GetLastError();
  return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

// The system's handle of the output's stream.
HANDLE handle_of(const OutputFile& output) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output.stream.get())));
}

// Writes the bytes through the output's stream.
bool put_bytes(const OutputFile& output, const char* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, output.stream.get()) == count;
}

// Flushes and closes the output's stream; whether neither reported a failed write.
bool close_stream(OutputFile& output) {
  const bool flushed = std::fflush(output.stream.get()) == 0;
  return std::fclose(output.stream.release()) == 0 && flushed;
}

// A device (NUL, a console) or a pipe, written as it is and never removed.
struct DeviceOutput final : OutputFile {
  bool prepare(std::uint64_t) override { return true; }
  bool write(const char* bytes, std::size_t count) override { return put_bytes(*this, bytes, count); }
  bool complete() override { return close_stream(*this); }
  void undo() const override {}
};

// A file written under its own name, where nothing can be made beside it: the file that stood at
// the path, opened again so that no one else may write it while the run does, or a new one made;
// its room reserved before its first byte is written over, dated long ago until it is whole, cut
// to the new end once complete. Not completed, it is emptied and loses its name where it can once
// a byte went over the older contents, or where the run made it.
struct UnderNameOutput final : OutputFile {
  explicit UnderNameOutput(bool made_here) : made(made_here) {}

  bool prepare(std::uint64_t bytes) override { return reserve_before_writing_over(handle_of(*this), bytes); }

  bool write(const char* bytes, std::size_t count) override {
    date_long_ago(handle_of(*this));
    touched.store(true, std::memory_order_relaxed);
    const bool put = put_bytes(*this, bytes, count);
    date_long_ago(handle_of(*this));
    return put;
  }

  bool complete() override {
    // What is left of the older contents past the new end goes: the stream is unbuffered, so the
    // file's position is the end of what was written. Whole, it is dated now.
    const bool flushed = std::fflush(stream.get()) == 0;
    const bool cut = SetEndOfFile(handle_of(*this)) != 0 && date_now(handle_of(*this));
    return close_stream(*this) && flushed && cut;
  }

  void undo() const override {
    if (made || touched.load(std::memory_order_relaxed)) empty_and_remove(kept.get());
  }

  bool made;  // the file was made by this run
  // A byte has been written over the older contents, which only emptying can now undo.
  std::atomic<bool> touched{false};
};

// How much of the new file is copied at a time where it cannot be moved over the older one.
constexpr DWORD kCopyBytes = 64 * 1024;

// A file, or none, replaced by a new file made beside it, which is moved over it once complete;
// where Windows moves no file over it (another program has it open without FILE_SHARE_DELETE),
// the complete new file is copied into it (copy_over_name). Not completed, the new file loses its
// name.
struct BesideOutput final : OutputFile {
  BesideOutput(const std::array<wchar_t, kWidePathUnits>& replaced, bool replacing, const FileIdentity& identity)
      : name(replaced), replaces(replacing), older(identity) {}

  bool prepare(std::uint64_t) override { return true; }
  bool write(const char* bytes, std::size_t count) override { return put_bytes(*this, bytes, count); }

  bool complete() override {
    if (!close_stream(*this)) return false;
    if (MoveFileExW(beside.data(), name.data(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    const DWORD error = GetLastError();
    return (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && copy_over_name();
  }

  void undo() const override { remove_through(kept.get()); }

  // Copies the complete new file into the older file under its name, as writing it under its
  // name would have done; then removes the new file. The older file is opened only once the new
  // one is complete, and only the file that stood at the path when the run began is written into
  // (its volume and index), over only once the copy's room is reserved, dated long ago until it
  // is whole; where the copy fails after that, it is undone as an output written under its name
  // is, through the handle the copy holds. Whether the output is complete.
  bool copy_over_name() const {
    bool copied = false;
    const OwnedHandle from(
        CreateFileW(beside.data(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (from.valid() && GetFileSizeEx(from.get(), &size) != 0) {
      const OwnedHandle to(open_for_writing(name.data(), kShareAll, OPEN_EXISTING));
      FileIdentity found{};
      if (to.valid() && replaces && identify(to.get(), found) && found == older &&
          reserve_before_writing_over(to.get(), static_cast<std::uint64_t>(size.QuadPart))) {
        copied = true;
        date_long_ago(to.get());
        std::array<char, kCopyBytes> bytes;
        for (DWORD got = kCopyBytes; copied && got > 0;) {
          DWORD put = 0;
          copied = ReadFile(from.get(), bytes.data(), kCopyBytes, &got, nullptr) != 0 &&
                   (got == 0 || (WriteFile(to.get(), bytes.data(), got, &put, nullptr) != 0 && put == got));
          date_long_ago(to.get());
        }
        // What is left of the older contents past the new end goes; whole, it is dated now.
        copied = copied && SetEndOfFile(to.get()) != 0 && date_now(to.get());
        if (!copied) empty_and_remove(to.get());
      }
    }
    remove_through(kept.get());
    return copied;
  }

  std::array<wchar_t, kWidePathUnits> name;      // the file the output replaces, its links followed
  std::array<wchar_t, kWidePathUnits> beside{};  // the new file written until it takes the name
  bool replaces;                                 // a file stood at the path when the run began:
  FileIdentity older;                            // which file it was
};

// A way of writing the output, made in memory of its own (the C allocator's, which reports
// running out by its result): null where there is none, nothing on disk changed.
template <typename Way, typename... Arguments>
Way* make_output(Arguments&&... arguments) {
  void* const place = std::malloc(sizeof(Way));
  return place == nullptr ? nullptr : ::new (place) Way(std::forward<Arguments>(arguments)...);
}

// Ctrl-C, Ctrl-Break or the console closing: the output being written is undone, then the next
// handler, the system's, ends the process as it would have.
BOOL WINAPI undo_output_and_end(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    const OutputLocked locked;
    process_ending = true;
    if (const OutputFile* const output = std::exchange(output_being_written, nullptr)) output->undo();
  }
  return FALSE;
}

// Makes the stream of `file` write through `handle` (unbuffered: the output is written in large
// pieces, each going to the file as it is), keeps a handle of its own of a file the run may have
// to undo (`keep`), and records the file as the output being written; false, with the handle
// closed, where the C runtime could not take it.
bool start_writing(OutputFile& file, HANDLE handle, bool keep) {
  HANDLE kept = INVALID_HANDLE_VALUE;
  if (keep &&
      DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    CloseHandle(handle);
    return false;
  }
  file.kept = OwnedHandle(kept);
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return false;
  }
  file.stream.reset(_fdopen(descriptor, "wb"));
  if (!file.stream) {
    _close(descriptor);
    return false;
  }
  std::setvbuf(file.stream.get(), nullptr, _IONBF, 0);
  output_being_written = &file;
  return true;
}

// The \\?\ form of the file that `standing` is, its links followed, or of the full path of
// `name`, into `into`; false where it cannot be told.
bool put_file_replaced(const OwnedHandle& standing, const wchar_t* name, std::span<wchar_t> into) {
  std::array<wchar_t, kWidePathUnits> full;
  const auto room = static_cast<DWORD>(full.size());
  const DWORD units = standing.valid()
                          ? GetFinalPathNameByHandleW(standing.get(), full.data(), room, FILE_NAME_NORMALIZED)
                          : GetFullPathNameW(name, room, full.data(), nullptr);
  return units > 0 && units < room && put_long_path_form(std::wstring_view(full.data(), units), into);
}

// What tells the names of two runs' new files apart: the process and the clock.
std::uint64_t beside_name_seed() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(GetCurrentProcessId()) * 0x9E3779B97F4A7C15u ^
         static_cast<std::uint64_t>(now.QuadPart);
}

enum class Making { Made, NoRoom, Failed };

// Makes the new file beside file.name, exclusively, and records it as the output being written:
// NoRoom where the folder takes no new file (the run may not write it), Failed where nothing can
// be written there at all.
Making make_beside(BesideOutput& file) {
  const std::wstring_view name(file.name.data());
  const std::size_t separator = name.find_last_of(L"\\/");
  const std::size_t leaf = separator == std::wstring_view::npos ? 0 : separator + 1;
  wchar_t* const letters =
      put_beside_name(name.substr(0, leaf), name.substr(leaf), kLongestNameUnits, std::span<wchar_t>(file.beside));
  if (letters == nullptr) return Making::NoRoom;
  const std::uint64_t seed = beside_name_seed();
  for (int attempt = 0; attempt < kMostBesideNames; ++attempt) {
    put_unique_letters(letters, seed, attempt);
    const OutputLocked locked;
    if (process_ending) return Making::Failed;
    const HANDLE handle = open_for_writing(file.beside.data(), kShareReadingAndRemoving, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE) {
      if (start_writing(file, handle, true)) return Making::Made;
      DeleteFileW(file.beside.data());
      return Making::Failed;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_FILENAME_EXCED_RANGE
               ? Making::NoRoom
               : Making::Failed;
  }
  return Making::Failed;
}

// The output written under its own name `name`, where nothing can be made beside it: the file
// that stood at the path (`standing`, closed here), opened again so that no one else may write it
// while the run does, and only where it is still that file (`older`); or a new one made. Recorded
// as the output being written. Null where it cannot be opened, or where there is no memory for
// it (`out_of_memory`; nothing changed then).
UnderNameOutput* write_under_name(const wchar_t* name, OwnedHandle& standing, const FileIdentity* older,
                                  bool& out_of_memory) {
  UnderNameOutput* const file = make_output<UnderNameOutput>(older == nullptr);
  out_of_memory = file == nullptr;
  if (file == nullptr) return nullptr;
  OutputHandle made(file);
  const OutputLocked locked;
  if (process_ending) return nullptr;
  if (older != nullptr) {
    standing = OwnedHandle(INVALID_HANDLE_VALUE);
    OwnedHandle opened(open_for_writing(name, kShareReadingAndRemoving, OPEN_EXISTING));
    FileIdentity found{};
    if (!opened.valid() || !identify(opened.get(), found) || found != *older) return nullptr;
    return start_writing(*file, opened.release(), true) ? static_cast<UnderNameOutput*>(made.release()) : nullptr;
  }
  const HANDLE handle = open_for_writing(name, kShareReadingAndRemoving, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (start_writing(*file, handle, true)) return static_cast<UnderNameOutput*>(made.release());
  DeleteFileW(name);
  return nullptr;
}

}  // namespace

// Windows ends no process for a refused write; Ctrl-C, Ctrl-Break and the console closing first
// undo the output.
void prepare_process() { SetConsoleCtrlHandler(undo_output_and_end, TRUE); }

void OutputFileClose::operator()(OutputFile* output) const {
  {
    // An output let go without being closed complete was not completed.
    const OutputLocked locked;
    if (output_being_written == output) {
      output_being_written = nullptr;
      output->undo();
    }
  }
  // The memory of the way it was written, whose first part the OutputFile is.
  void* const memory = dynamic_cast<void*>(output);
  output->~OutputFile();
  std::free(memory);
}

OutputOpening create_output(const char* path, OutputHandle& output) {
  std::array<wchar_t, kWidePathUnits> name;
  if (!put_file_name(path, std::span<wchar_t>(name))) return OutputOpening::CannotCreate;
  // What stands at the path, opened for writing so that a read-only file or a directory is
  // refused, and sharing everything, so that it asks nothing of a program that reads it.
  OwnedHandle standing(
      CreateFileW(name.data(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!standing.valid() && GetLastError() != ERROR_FILE_NOT_FOUND) return OutputOpening::CannotCreate;
  if (standing.valid() && GetFileType(standing.get()) != FILE_TYPE_DISK) {
    OutputHandle device(make_output<DeviceOutput>());
    if (!device) return OutputOpening::OutOfMemory;
    const OutputLocked locked;
    if (!start_writing(*device, standing.release(), false)) return OutputOpening::CannotCreate;
    output = std::move(device);
    return OutputOpening::Opened;
  }
  const bool replaces = standing.valid();
  FileIdentity older{};
  if (replaces && !identify(standing.get(), older)) return OutputOpening::CannotCreate;
  // A file, or none yet: its replacement is made beside the file the path leads to.
  std::array<wchar_t, kWidePathUnits> replaced;
  if (put_file_replaced(standing, name.data(), std::span<wchar_t>(replaced))) {
    name = replaced;
    BesideOutput* const made = make_output<BesideOutput>(name, replaces, older);
    if (made == nullptr) return OutputOpening::OutOfMemory;
    // Letting the handle go removes the new file again.
    OutputHandle beside(made);
    switch (make_beside(*made)) {
      case Making::Made: output = std::move(beside); return OutputOpening::Opened;
      case Making::NoRoom: break;
      case Making::Failed: return OutputOpening::CannotCreate;
    }
  }
  bool out_of_memory = false;
  OutputHandle under_name(write_under_name(name.data(), standing, replaces ? &older : nullptr, out_of_memory));
  if (!under_name) return out_of_memory ? OutputOpening::OutOfMemory : OutputOpening::CannotCreate;
  output = std::move(under_name);
  return OutputOpening::Opened;
}

// Windows reads its input on one thread, before it makes its output: no output is made ahead.
bool create_output_beside(const char*, OutputHandle&) { return false; }

bool reserve_output_space(OutputFile& output, std::uint64_t bytes) { return output.prepare(bytes); }

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  return output.write(static_cast<const char*>(bytes), count);
}

bool close_output(OutputHandle output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  const OutputLocked locked;
  // Ctrl-C may have undone it already, on the handler's thread.
  const bool recorded = std::exchange(output_being_written, nullptr) == output.get();
  const bool complete = recorded && output->complete();
  if (recorded && !complete) output->undo();
  return complete;
}

}  // namespace kestrolm
