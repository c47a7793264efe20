// Twin: kestrolm/system_windows.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Vandrisk's calls to the system on Windows: the C runtime's streams and its own calls (_wfopen,
// _fstat64, _fseeki64), one thread, plain memory; the output created by CreateFileW for its share
// mode, and a console handler for Ctrl-C. The paths are UTF-8 (main_windows.cpp); the
// files are opened by their UTF-16 names (wide_text.h), so that a name in any script is the file
// meant, and a long path by its \\?\ form.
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
#include <utility>

#include "system.h"
#include "wide_text.h"

namespace vandrisk {

namespace {

// Room for the shortest modes' UTF-16: "rb", "wb" and their NUL.
constexpr std::size_t kModeUnits = 4;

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

// std::fopen(path, mode) for the UTF-8 path's UTF-16 name; null when it cannot be opened.
std::FILE* open_file(const char* path, const char* mode) {
  std::array<wchar_t, kWidePathUnits> name;
  std::array<wchar_t, kModeUnits> wide_mode;
  if (!put_file_name(path, std::span<wchar_t>(name)) ||
      !put_utf16(std::string_view(mode), std::span<wchar_t>(wide_mode))) {
    return nullptr;
  }
  return _wfopen(name.data(), wide_mode.data());
}

// Whether the open file `handle` is the file named `name`: the same file on the same volume.
bool is_file_named(HANDLE handle, const wchar_t* name) {
  BY_HANDLE_FILE_INFORMATION open{};
  BY_HANDLE_FILE_INFORMATION named{};
  const HANDLE other = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool same = GetFileInformationByHandle(handle, &open) != 0 && GetFileInformationByHandle(other, &named) != 0 &&
                    open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(other);
  return same;
}

}  // namespace

struct InputFile {
  std::FILE* stream = nullptr;
};

void InputFileClose::operator()(InputFile* input) const {
  std::fclose(input->stream);
  std::free(input);
}

InputOpening open_input(const char* path, OpenInput& input, InputFacts& facts) {
  // Opening a directory fails here, so a directory is a file that cannot be opened.
  std::FILE* const stream = open_file(path, "rb");
  if (stream == nullptr) return InputOpening::CannotOpen;
  struct _stat64 status {};
  facts.regular = _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
  if (facts.regular && _fseeki64(stream, 0, SEEK_END) == 0) {
    const __int64 end = _ftelli64(stream);
    facts.end = end < 0 ? -1 : static_cast<std::int64_t>(end);
    // Back to the start, as on Linux and POSIX: a stream left at its end would read as empty.
    if (_fseeki64(stream, 0, SEEK_SET) != 0) {
      std::fclose(stream);
      return InputOpening::CannotOpen;
    }
  }
  // From the C allocator, which reports running out of memory by its result.
  void* const place = std::malloc(sizeof(InputFile));
  if (place == nullptr) {
    std::fclose(stream);
    return InputOpening::OutOfMemory;
  }
  input.reset(::new (place) InputFile{stream});
  return InputOpening::Opened;
}

namespace {

// The stream's next bytes, at most `capacity`: the count, 0 at its end, -1 on a read error.
std::ptrdiff_t read_next(InputFile& input, void* into, std::size_t capacity) {
  const std::size_t got = std::fread(into, 1, capacity, input.stream);
  if (got < capacity && std::ferror(input.stream)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace

// One thread reads: a positioned read moves the stream, which no sequential read then follows.
std::ptrdiff_t read_input_at(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity) {
  if (_fseeki64(input.stream, static_cast<__int64>(offset), SEEK_SET) != 0) return -1;
  return read_next(input, into, capacity);
}

struct OutputFile {
  std::FILE* stream = nullptr;
  bool in_place = false;  // the input itself, rewritten
  std::array<wchar_t, kWidePathUnits> name{};
};

namespace {

// The output while it is being written, for Ctrl-C or Ctrl-Break to undo: the process's own, as
// its console handler is, and set only between the creating of the file and its complete closing.
std::atomic<const OutputFile*> output_being_written{nullptr};

// Undoes an output that was not completed, so that no build takes it for finished: the file loses
// its name (it is opened with FILE_SHARE_DELETE, so even while it is still open), unless it is
// the input rewritten in place, which keeps what was written; whether that could be done.
bool undo_output(const OutputFile& output) { return output.in_place || DeleteFileW(output.name.data()) != 0; }

// Ctrl-C, Ctrl-Break or the console closing: the output being written is undone, then the next
// handler, the system's, ends the process as it would have. Windows calls this on a thread of its own.
BOOL WINAPI undo_output_and_end(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (const OutputFile* const output = output_being_written.load()) undo_output(*output);
  }
  return FALSE;
}

}  // namespace

// Windows ends no process for a refused write; Ctrl-C and Ctrl-Break first undo the output.
void prepare_process() { SetConsoleCtrlHandler(undo_output_and_end, TRUE); }

void OutputFileClose::operator()(OutputFile* output) const {
  // An output let go without being closed complete was not completed.
  if (output_being_written.load() == output) {
    undo_output(*output);
    output_being_written.store(nullptr);
  }
  if (output->stream != nullptr) std::fclose(output->stream);
  output->~OutputFile();
  std::free(output);
}

OutputOpening create_output(const char* path, const char* input_path, OpenOutput& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  void* const place = std::malloc(sizeof(OutputFile));
  if (place == nullptr) return OutputOpening::OutOfMemory;
  output.reset(::new (place) OutputFile);
  OutputFile& file = *output;
  if (!put_file_name(path, std::span<wchar_t>(file.name))) {
    output.reset();
    return OutputOpening::CannotCreate;
  }
  // Created, or emptied, as fopen's "wb" does; shared for reading and for removing its name, but
  // not for writing, so that a second run writing the same file at the same time cannot open it.
  const HANDLE handle = CreateFileW(file.name.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    output.reset();
    return OutputOpening::CannotCreate;
  }
  std::array<wchar_t, kWidePathUnits> input_name;
  file.in_place = put_file_name(input_path, std::span<wchar_t>(input_name)) && is_file_named(handle, input_name.data());
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) CloseHandle(handle);
  file.stream = descriptor == -1 ? nullptr : _fdopen(descriptor, "wb");
  if (file.stream == nullptr && descriptor != -1) _close(descriptor);
  output_being_written.store(&file);
  if (file.stream == nullptr) {
    output.reset();
    return OutputOpening::CannotCreate;
  }
  // Unbuffered: the output is written in large pieces, each going to the file as it is.
  std::setvbuf(file.stream, nullptr, _IONBF, 0);
  return OutputOpening::Opened;
}

// The C runtime has no way to reserve space: the writes allocate it.
void reserve_output_space(OutputFile&, std::uint64_t) {}

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, output.stream) == count;
}

bool close_output(OpenOutput output, bool written) {
  // Not written whole: letting the handle go undoes it.
  if (!written) return false;
  // Complete once closed: Ctrl-C no longer undoes it from here on.
  if (output_being_written.load() == output.get()) output_being_written.store(nullptr);
  const bool flushed = std::fflush(output->stream) == 0;
  const bool closed = std::fclose(std::exchange(output->stream, nullptr)) == 0;
  if (flushed && closed) return true;
  undo_output(*output);
  return false;
}

}  // namespace vandrisk
