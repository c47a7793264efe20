// Vandrisk's calls to the system on Windows: the C runtime's streams and its own calls (_wfopen,
// _fstat64, _fseeki64), one thread, plain memory. The paths are UTF-8 (main_windows.cpp); the
// files are opened by their UTF-16 names (wide_text.h), so that a name in any script is the file
// meant, and a long path by its \\?\ form.
#include <sys/stat.h>
#include <windows.h>

#include <array>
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

// std::fopen(path, mode) for the UTF-8 path's UTF-16 name; null when it cannot be opened.
std::FILE* open_file(const char* path, const char* mode) {
  std::array<wchar_t, kWidePathUnits> name;
  std::array<wchar_t, kModeUnits> wide_mode;
  // A path that Windows could not have given is a file that cannot be opened.
  if (!put_utf16(std::string_view(path), std::span<wchar_t>(name)) ||
      !put_utf16(std::string_view(mode), std::span<wchar_t>(wide_mode))) {
    return nullptr;
  }
  // A path whose full form reaches MAX_PATH is opened by its \\?\ form, which Windows takes
  // whether or not long paths are enabled; a shorter one as it is given.
  std::array<wchar_t, kWidePathUnits> full;
  const DWORD full_units = GetFullPathNameW(name.data(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (full_units >= kUsualPathUnits && full_units < full.size() &&
      !put_long_path_form(std::wstring_view(full.data(), full_units), std::span<wchar_t>(name))) {
    return nullptr;
  }
  return _wfopen(name.data(), wide_mode.data());
}

}  // namespace

// Nothing to ready: Windows ends no process for a refused write.
void prepare_process() {}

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

// One thread reads, so a positioned read may move the stream.
std::ptrdiff_t read_input_at(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity) {
  if (_fseeki64(input.stream, static_cast<__int64>(offset), SEEK_SET) != 0) return -1;
  const std::size_t got = std::fread(into, 1, capacity, input.stream);
  if (got < capacity && std::ferror(input.stream)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

std::size_t usable_processors() { return 1; }

void run_jobs(std::size_t, std::size_t count, FunctionRef<void(std::size_t)> job) {
  for (std::size_t index = 0; index < count; ++index) job(index);
}

void RomMemoryRelease::operator()(std::byte* memory) const { std::free(memory); }

RomMemory allocate_rom_memory(std::uint32_t bytes) {
  // Zero-filled by calloc; calloc(0) may give no pointer at all, so one byte keeps "no memory"
  // unambiguous.
  return RomMemory(static_cast<std::byte*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), RomMemoryRelease{bytes});
}

struct OutputFile {
  std::FILE* stream = nullptr;
};

void OutputFileClose::operator()(OutputFile* output) const {
  if (output->stream != nullptr) std::fclose(output->stream);
  std::free(output);
}

OutputOpening create_output(const char* path, OpenOutput& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  void* const place = std::malloc(sizeof(OutputFile));
  if (place == nullptr) return OutputOpening::OutOfMemory;
  std::FILE* const stream = open_file(path, "wb");
  if (stream == nullptr) {
    std::free(place);
    return OutputOpening::CannotCreate;
  }
  // Unbuffered: the output is written in large pieces, each going to the file as it is.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  output.reset(::new (place) OutputFile{stream});
  return OutputOpening::Opened;
}

// The C runtime has no way to reserve space: the writes allocate it.
void reserve_output_space(OutputFile&, std::uint64_t) {}

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, output.stream) == count;
}

bool close_output(OpenOutput output) {
  const bool flushed = std::fflush(output->stream) == 0;
  const bool closed = std::fclose(std::exchange(output->stream, nullptr)) == 0;
  return flushed && closed;
}

}  // namespace vandrisk
