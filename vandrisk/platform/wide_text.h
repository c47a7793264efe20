// Twin: kestrolm/platform/wide_text.h, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#pragma once

// Paths in any script on Windows. Windows hands a program its command line, and takes file names,
// in UTF-16; the converters' paths are byte strings. A Windows build turns each argument into
// UTF-8 as it starts (main_windows.cpp) and a path back into UTF-16 as it opens the file
// (system_windows.cpp), both exactly: an unpaired surrogate, which a Windows file name may
// hold, becomes the three bytes UTF-8 gives its code point and comes back as itself (the
// generalised UTF-8 called WTF-8), so every name survives the round trip. Written over any
// 16-bit code unit: wchar_t on Windows, char16_t in the tests, where wchar_t is wider.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "system.h"

namespace vandrisk {

// The longest path Windows opens, in UTF-16 units, and its NUL; no argument is longer.
inline constexpr std::size_t kWidePathUnits = 32768;

namespace wide_text_detail {

inline constexpr char32_t kHighSurrogates = 0xD800;
inline constexpr char32_t kLowSurrogates = 0xDC00;
inline constexpr char32_t kSurrogatesEnd = 0xE000;
inline constexpr char32_t kSupplementaryPlanes = 0x10000;
inline constexpr char32_t kLastCodePoint = 0x10FFFF;

// The code point at text[at], a surrogate pair taken together, and how many units it took.
template <typename Unit>
char32_t code_point_at(std::basic_string_view<Unit> text, std::size_t at, std::size_t& units) {
  const auto unit = static_cast<char32_t>(text[at]);
  units = 1;
  if (unit >= kHighSurrogates && unit < kLowSurrogates && at + 1 < text.size()) {
    const auto next = static_cast<char32_t>(text[at + 1]);
    if (next >= kLowSurrogates && next < kSurrogatesEnd) {
      units = 2;
      return kSupplementaryPlanes + ((unit - kHighSurrogates) << 10) + (next - kLowSurrogates);
    }
  }
  return unit;
}

inline std::size_t utf8_bytes_of(char32_t point) {
  return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
}

}  // namespace wide_text_detail

// How many bytes `text` takes in UTF-8.
template <typename Unit>
std::size_t utf8_size(std::basic_string_view<Unit> text) {
  std::size_t bytes = 0;
  for (std::size_t at = 0, units = 0; at < text.size(); at += units) {
    bytes += wide_text_detail::utf8_bytes_of(wide_text_detail::code_point_at(text, at, units));
  }
  return bytes;
}

// Writes `text` in UTF-8 to `out`, which has room for utf8_size(text) bytes; returns their end.
template <typename Unit>
char* put_utf8(std::basic_string_view<Unit> text, char* out) {
  for (std::size_t at = 0, units = 0; at < text.size(); at += units) {
    const char32_t point = wide_text_detail::code_point_at(text, at, units);
    const std::size_t bytes = wide_text_detail::utf8_bytes_of(point);
    // The lead byte: the value's top bits behind as many 1 bits as the sequence has bytes.
    constexpr unsigned char kLeads[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    *out++ = static_cast<char>(kLeads[bytes] | (point >> (6 * (bytes - 1))));
    for (std::size_t following = bytes - 1; following > 0; --following) {
      *out++ = static_cast<char>(0x80 | ((point >> (6 * (following - 1))) & 0x3F));
    }
  }
  return out;
}

// Writes the UTF-8 (WTF-8) `text` in UTF-16 to `out`, a NUL unit after it. False, with `out`
// holding nothing to use, when it does not fit or is not such UTF-8: a byte that begins no
// sequence, a sequence cut short, one longer than its code point needs or beyond U+10FFFF.
template <typename Unit>
bool put_utf16(std::string_view text, std::span<Unit> out) {
  using namespace wide_text_detail;
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t bytes = lead < 0x80   ? 1
                              : lead < 0xC2 ? 0
                              : lead < 0xE0 ? 2
                              : lead < 0xF0 ? 3
                              : lead < 0xF5 ? 4
                                            : 0;
    if (bytes == 0 || at + bytes > text.size()) return false;
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, kSupplementaryPlanes};
    char32_t point = lead & kLeadBits[bytes];
    for (std::size_t following = 1; following < bytes; ++following) {
      const auto next = static_cast<unsigned char>(text[at + following]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < kSmallest[bytes] || point > kLastCodePoint) return false;
    at += bytes;
    if (point < kSupplementaryPlanes) {
      if (used + 1 >= out.size()) return false;
      out[used++] = static_cast<Unit>(point);
    } else {
      if (used + 2 >= out.size()) return false;
      out[used++] = static_cast<Unit>(kHighSurrogates + ((point - kSupplementaryPlanes) >> 10));
      out[used++] = static_cast<Unit>(kLowSurrogates + ((point - kSupplementaryPlanes) & 0x3FF));
    }
  }
  if (used >= out.size()) return false;
  out[used] = Unit{};
  return true;
}

// The longest full path that Windows opens as it is given, its NUL included (MAX_PATH). A longer
// one is opened by its \\?\ form, which Windows takes as it stands, up to kWidePathUnits,
// whether or not long paths are enabled.
inline constexpr std::size_t kUsualPathUnits = 260;

namespace wide_text_detail {

// Whether `text` starts with the ASCII characters of `prefix`.
template <typename Unit>
bool starts_with_ascii(std::basic_string_view<Unit> text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t at = 0; at < prefix.size(); ++at) {
    if (text[at] != static_cast<Unit>(prefix[at])) return false;
  }
  return true;
}

// Writes the ASCII characters of `text` to out[at...]; returns where it ended.
template <typename Unit>
std::size_t put_ascii(std::string_view text, std::span<Unit> out, std::size_t at) {
  for (const char c : text) out[at++] = static_cast<Unit>(c);
  return at;
}

}  // namespace wide_text_detail

// Writes to `out`, NUL-terminated, the \\?\ form of the full path `full` (as GetFullPathNameW
// gives it): \\?\C:\dir\name for a drive path, \\?\UNC\server\share\name for a network path
// \\server\share\name; a path already in the \\?\ or \\.\ (device) form stays as it is. False
// where it does not fit.
template <typename Unit>
bool put_long_path_form(std::basic_string_view<Unit> full, std::span<Unit> out) {
  using wide_text_detail::put_ascii;
  using wide_text_detail::starts_with_ascii;
  std::string_view prefix = "\\\\?\\";
  std::basic_string_view<Unit> rest = full;
  if (starts_with_ascii(full, "\\\\?\\") || starts_with_ascii(full, "\\\\.\\")) {
    prefix = "";
  } else if (starts_with_ascii(full, "\\\\")) {
    prefix = "\\\\?\\UNC\\";
    rest = full.substr(2);
  }
  if (prefix.size() + rest.size() >= out.size()) return false;
  std::size_t at = put_ascii(prefix, out, 0);
  for (const Unit unit : rest) out[at++] = unit;
  out[at] = Unit{};
  return true;
}

// The program's arguments in UTF-8, NUL-terminated, with a null pointer after the last as a
// C program's arguments have; `pointers` is empty when memory ran out.
struct Utf8Arguments {
  std::unique_ptr<char[], CFree> text;
  std::unique_ptr<const char*[], CFree> pointers;
};

template <typename Unit>
Utf8Arguments utf8_arguments(int argc, const Unit* const* argv) {
  const auto count = static_cast<std::size_t>(argc < 0 ? 0 : argc);
  std::size_t bytes = 0;
  for (std::size_t index = 0; index < count; ++index) bytes += utf8_size(std::basic_string_view<Unit>(argv[index])) + 1;
  Utf8Arguments arguments{
      std::unique_ptr<char[], CFree>(static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes))),
      std::unique_ptr<const char*[], CFree>(static_cast<const char**>(std::malloc((count + 1) * sizeof(const char*))))};
  if (!arguments.text || !arguments.pointers) return {};
  char* at = arguments.text.get();
  for (std::size_t index = 0; index < count; ++index) {
    arguments.pointers[index] = at;
    at = put_utf8(std::basic_string_view<Unit>(argv[index]), at);
    *at++ = '\0';
  }
  arguments.pointers[count] = nullptr;
  return arguments;
}

}  // namespace vandrisk
