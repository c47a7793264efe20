// Paths on Windows: the UTF-8 path the program was given at its start, opened by its UTF-16 name.
#include <windows.h>

#include <array>
#include <cstring>
#include <span>

#include "file_paths.h"
#include "wide_text.h"

namespace kestrolm {

namespace {

// Room for the shortest modes' UTF-16: "rb", "wb" and their NUL.
constexpr std::size_t kModeUnits = 4;

}  // namespace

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

std::FILE* create_output_file(const char* path) { return open_file(path, "wb"); }

}  // namespace kestrolm
