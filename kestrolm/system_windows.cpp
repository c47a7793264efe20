// Twin: vandrisk/system_windows.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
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

// How the output is written (create_output).
enum class OutputWay {
  Beside,     // into a new file beside `name`, moved over it once complete
  UnderName,  // a file written under its own name, where nothing can be made beside it
  AsItIs,     // a device (NUL, a console) or a pipe, never removed
};

struct OutputFile {
  OwnedStream stream;
  // Beside, UnderName: the file the bytes go to, kept open after the stream is closed, for the
  // undoing, which goes through it (and not by a name that may meanwhile be another file's).
  OwnedHandle kept{INVALID_HANDLE_VALUE};
  OutputWay way = OutputWay::AsItIs;
  bool made = false;  // UnderName: the file was made by this run
  // The file that stood at the path when the run began, which alone is written over.
  bool replaces = false;
  FileIdentity older{};
  // UnderName: a byte has been written over the older contents, which only emptying can now undo.
  std::atomic<bool> touched{false};
  std::array<wchar_t, kWidePathUnits> name{};    // the file the output replaces, its links followed
  std::array<wchar_t, kWidePathUnits> beside{};  // Beside: the new file written until it takes the name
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
// run holds, so that no other link of it keeps cut bytes, and then loses its name where it can.
// Whether it was emptied.
bool empty_and_remove(HANDLE handle) {
  FILE_END_OF_FILE_INFO end{};
  const bool emptied = SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof(end)) != 0;
  date_long_ago(handle);
  remove_through(handle);
  return emptied;
}

// Undoes an output that was not completed (create_output says how), through the handle the run
// holds: the new file beside it loses its name, and one under its own name is emptied and loses
// its name where it can. An older file under its name that the run has not yet written is as it
// was. Whether all of it could be done.
bool undo_output(const OutputFile& output) {
  switch (output.way) {
    case OutputWay::Beside: return remove_through(output.kept.get());
    case OutputWay::UnderName:
      return (!output.made && !output.touched.load(std::memory_order_relaxed)) || empty_and_remove(output.kept.get());
    case OutputWay::AsItIs: return true;
  }
  return false;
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

// Ctrl-C, Ctrl-Break or the console closing: the output being written is undone, then the next
// handler, the system's, ends the process as it would have.
BOOL WINAPI undo_output_and_end(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    const OutputLocked locked;
    process_ending = true;
    if (const OutputFile* const output = std::exchange(output_being_written, nullptr)) undo_output(*output);
  }
  return FALSE;
}

// Makes the stream of `file` write through `handle` (unbuffered: the output is written in large
// pieces, each going to the file as it is), keeps a handle of its own of a file the run may have
// to undo, and records the file as the output being written; false, with the handle closed,
// where the C runtime could not take it.
bool start_writing(OutputFile& file, HANDLE handle, OutputWay way) {
  HANDLE kept = INVALID_HANDLE_VALUE;
  if (way != OutputWay::AsItIs &&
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
  file.way = way;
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
Making make_beside(OutputFile& file) {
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
      if (start_writing(file, handle, OutputWay::Beside)) return Making::Made;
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

// The output written under its own name, where nothing can be made beside it: the file that
// stood at the path (its contents untouched until the first write), opened again so that no one
// else may write it while the run does, and only where it is still that file; or a new one made.
// Recorded as the output being written.
bool write_under_name(OutputFile& file, OwnedHandle& standing) {
  const OutputLocked locked;
  if (process_ending) return false;
  if (file.replaces) {
    standing = OwnedHandle(INVALID_HANDLE_VALUE);
    OwnedHandle older(open_for_writing(file.name.data(), kShareReadingAndRemoving, OPEN_EXISTING));
    FileIdentity found{};
    if (!older.valid() || !identify(older.get(), found) || !(found == file.older)) return false;
    return start_writing(file, older.release(), OutputWay::UnderName);
  }
  const HANDLE handle = open_for_writing(file.name.data(), kShareReadingAndRemoving, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file.made = true;
  if (start_writing(file, handle, OutputWay::UnderName)) return true;
  DeleteFileW(file.name.data());
  return false;
}

// How much of the new file is copied at a time where it cannot be moved over the older one.
constexpr DWORD kCopyBytes = 64 * 1024;

// Copies the complete new file beside the output into the older file under its name, for when
// the older file cannot be replaced because another program has it open (Windows moves no file
// over one that is open without FILE_SHARE_DELETE), as writing it under its name would have
// done; then removes the new file. The older file is opened only once the new one is, and only
// the file that stood at the path when the run began is written into (its volume and index), over
// only once the copy's room is reserved; where the copy fails after that, it is undone as an
// output written under its name is, through the handle the copy holds. Whether the output is
// complete.
bool copy_over_name(const OutputFile& file) {
  bool copied = false;
  const OwnedHandle from(
      CreateFileW(file.beside.data(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (from.valid() && GetFileSizeEx(from.get(), &size) != 0) {
    const OwnedHandle to(open_for_writing(file.name.data(), kShareAll, OPEN_EXISTING));
    FileIdentity found{};
    if (to.valid() && file.replaces && identify(to.get(), found) && found == file.older &&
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
  remove_through(file.kept.get());
  return copied;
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
      undo_output(*output);
    }
  }
  output->~OutputFile();
  std::free(output);
}

OutputOpening create_output(const char* path, OutputHandle& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  void* const place = std::malloc(sizeof(OutputFile));
  if (place == nullptr) return OutputOpening::OutOfMemory;
  OutputHandle opened(::new (place) OutputFile);
  OutputFile& file = *opened;
  if (!put_file_name(path, std::span<wchar_t>(file.name))) return OutputOpening::CannotCreate;
  // What stands at the path, opened for writing so that a read-only file or a directory is
  // refused, and sharing everything, so that it asks nothing of a program that reads it.
  OwnedHandle standing(
      CreateFileW(file.name.data(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!standing.valid() && GetLastError() != ERROR_FILE_NOT_FOUND) return OutputOpening::CannotCreate;
  if (standing.valid() && GetFileType(standing.get()) != FILE_TYPE_DISK) {
    const OutputLocked locked;
    if (!start_writing(file, standing.release(), OutputWay::AsItIs)) return OutputOpening::CannotCreate;
    output = std::move(opened);
    return OutputOpening::Opened;
  }
  file.replaces = standing.valid();
  if (file.replaces && !identify(standing.get(), file.older)) return OutputOpening::CannotCreate;
  // A file, or none yet: its replacement is made beside the file the path leads to.
  std::array<wchar_t, kWidePathUnits> replaced;
  const bool found = put_file_replaced(standing, file.name.data(), std::span<wchar_t>(replaced));
  if (found) file.name = replaced;
  switch (found ? make_beside(file) : Making::NoRoom) {
    case Making::Made: output = std::move(opened); return OutputOpening::Opened;
    case Making::NoRoom: break;
    case Making::Failed: return OutputOpening::CannotCreate;
  }
  if (!write_under_name(file, standing)) return OutputOpening::CannotCreate;
  output = std::move(opened);
  return OutputOpening::Opened;
}

namespace {

// The system's handle of the output's stream.
HANDLE handle_of(const OutputFile& output) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output.stream.get())));
}

}  // namespace

bool reserve_output_space(OutputFile& output, std::uint64_t bytes) {
  // Only an output written under its name has older contents that a full disk could cost.
  return output.way != OutputWay::UnderName || reserve_before_writing_over(handle_of(output), bytes);
}

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  const bool under_name = output.way == OutputWay::UnderName;
  if (under_name) date_long_ago(handle_of(output));
  output.touched.store(true, std::memory_order_relaxed);
  const bool put = std::fwrite(bytes, 1, count, output.stream.get()) == count;
  if (under_name) date_long_ago(handle_of(output));
  return put;
}

bool close_output(OutputHandle output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  const OutputLocked locked;
  // Ctrl-C may have undone it already, on the handler's thread.
  const bool recorded = std::exchange(output_being_written, nullptr) == output.get();
  const bool flushed = std::fflush(output->stream.get()) == 0;
  // Under its name, what is left of the older contents past the new end goes: the stream is
  // unbuffered, so the file's position is the end of what was written.
  const bool cut =
      output->way != OutputWay::UnderName || (SetEndOfFile(handle_of(*output)) != 0 && date_now(handle_of(*output)));
  const bool closed = std::fclose(output->stream.release()) == 0;
  bool complete = recorded && flushed && cut && closed;
  if (complete && output->way == OutputWay::Beside &&
      MoveFileExW(output->beside.data(), output->name.data(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return copy_over_name(*output);
    complete = false;
  }
  if (recorded && !complete) undo_output(*output);
  return complete;
}

}  // namespace kestrolm
