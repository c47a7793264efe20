#include "map_reader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace kestrolm {

namespace {

constexpr std::string_view kMarkerTexts[] = {"_BEG_", "_END_", "_START"};
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// White space is exactly blank, tab, LF, VT, FF and CR, whatever the locale says.
bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a hexadecimal digit of either case, or -1.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool holds_marker_text(std::string_view line) {
  for (std::size_t at = line.find('_'); at != std::string_view::npos; at = line.find('_', at + 1)) {
    const std::string_view rest = line.substr(at);
    for (const std::string_view marker : kMarkerTexts) {
      if (rest.starts_with(marker)) return true;
    }
  }
  return false;
}

char* put_hex(std::uint32_t value, int digits, char* out) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    *out++ = kUpperHexDigits[(value >> shift) & 0xFu];
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// On some systems a directory opens for reading like a file; it is still no map.
bool names_directory(const char* path) {
  try {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(path), error);
  } catch (const std::exception&) {
    return false;  // a path this library cannot represent: leave the verdict to the reads
  }
}

}  // namespace

MapLineScan scan_map_line(std::string_view line) {
  MapLineScan scan;
  std::size_t at = 0;
  const std::size_t end = line.size();
  while (at < end && is_white_space(line[at])) ++at;

  std::size_t counted = 0;
  bool negative = false;
  if (at < end && (line[at] == '+' || line[at] == '-')) {
    negative = line[at] == '-';
    ++at;
    counted = 1;
  }
  // A 0x or 0X prefix is always taken and does not count toward the field width.
  if (at + 1 < end && line[at] == '0' && (line[at + 1] == 'x' || line[at + 1] == 'X')) {
    at += 2;
  }
  std::uint32_t value = 0;
  bool any_digit = false;
  for (; counted < kAddressFieldWidth && at < end; ++at, ++counted) {
    const int digit = hex_digit_value(line[at]);
    if (digit < 0) break;
    value = value * 16u + static_cast<std::uint32_t>(digit);
    any_digit = true;
  }
  if (!any_digit) return scan;
  scan.address = negative ? 0u - value : value;
  scan.count = 1;

  while (at < end && is_white_space(line[at])) ++at;
  if (at == end) return scan;
  std::size_t label_end = at;
  while (label_end < end && !is_white_space(line[label_end])) ++label_end;
  scan.label = line.substr(at, label_end - at);
  scan.count = 2;
  return scan;
}

std::size_t format_label_line_into(std::uint32_t address, std::string_view label, char* out) {
  const std::uint32_t bank = address >> 16;
  const int bank_digits = bank > 0xFFFu ? 4 : bank > 0xFFu ? 3 : 2;
  char* next = put_hex(bank, bank_digits, out);
  *next++ = ':';
  next = put_hex(address & 0xFFFFu, 4, next);
  *next++ = ' ';
  std::memcpy(next, label.data(), label.size());
  next += label.size();
  *next++ = '\n';
  return static_cast<std::size_t>(next - out);
}

std::string format_label_line(std::uint32_t address, std::string_view label) {
  std::string line(kLabelLineFieldChars + label.size(), '\0');
  line.resize(format_label_line_into(address, label, line.data()));
  return line;
}

MapLineVerdict classify_map_line(std::string_view line) {
  if (const void* nul = std::memchr(line.data(), '\0', line.size())) {
    line = line.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
  }
  MapLineVerdict verdict;
  if (std::memchr(line.data(), ':', line.size()) != nullptr) {
    verdict.kind = MapLineKind::Colon;
    return verdict;
  }
  verdict.scan = scan_map_line(line);
  if (verdict.scan.count == 0) {
    verdict.kind = MapLineKind::EndOfList;
  } else if (holds_marker_text(line)) {
    verdict.kind = MapLineKind::Marker;
  } else if (verdict.scan.count == 1) {
    verdict.kind = MapLineKind::AddressOnly;
  } else {
    verdict.kind = MapLineKind::Symbol;
  }
  return verdict;
}

MapLineSplit next_map_line(std::string_view raw, bool at_end) {
  // A map line uses at most 128 raw bytes: 127 characters, the last an LF written as CR LF.
  const std::size_t window = std::min(raw.size(), kMapLineMaxChars + 1);
  if (const void* found = std::memchr(raw.data(), '\n', window)) {
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - raw.data());
    const std::size_t length = lf > 0 && raw[lf - 1] == '\r' ? lf - 1 : lf;
    if (length + 1 <= kMapLineMaxChars) {
      return {lf + 1, raw.substr(0, length)};
    }
    // Too long for the buffer: its first 127 characters, none of them a line end, form a piece.
    return {kMapLineMaxChars, raw.substr(0, kMapLineMaxChars)};
  }
  if (raw.size() > kMapLineMaxChars) {
    return {kMapLineMaxChars, raw.substr(0, kMapLineMaxChars)};
  }
  // Fewer than 128 bytes and no LF: a whole last line only if nothing follows.
  if (!at_end || raw.empty()) {
    return {};
  }
  return {raw.size(), raw};
}

MapReadStatus read_map_stream(const MapByteSource& source, LabelList& list, std::size_t block_bytes) {
  // Room for an unfinished map line carried over from the previous block, then the next block.
  constexpr std::size_t kCarryBytes = kMapLineMaxChars + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCarryBytes + block_bytes]);
  if (!buffer) return MapReadStatus::OutOfMemory;

  // A label is part of one map line, so its label line always fits.
  char label_line[kLabelLineFieldChars + kMapLineMaxChars];
  std::size_t held = 0;
  bool at_end = false;
  while (true) {
    const std::ptrdiff_t delivered = source(buffer.get() + held, block_bytes);
    if (delivered < 0) return MapReadStatus::CannotRead;
    if (delivered == 0) {
      at_end = true;
    } else {
      const auto fresh = static_cast<std::size_t>(delivered);
      char* const start = buffer.get() + held;
      if (const void* stop = std::memchr(start, kEndOfInputByte, fresh)) {
        held += static_cast<std::size_t>(static_cast<const char*>(stop) - start);
        at_end = true;
      } else {
        held += fresh;
      }
    }

    std::size_t used = 0;
    while (true) {
      const MapLineSplit split = next_map_line({buffer.get() + used, held - used}, at_end);
      if (split.consumed == 0) break;
      used += split.consumed;
      const MapLineVerdict verdict = classify_map_line(split.line);
      if (verdict.kind == MapLineKind::EndOfList) return MapReadStatus::Read;
      if (verdict.kind == MapLineKind::Symbol) {
        const std::size_t size = format_label_line_into(verdict.scan.address, verdict.scan.label, label_line);
        if (!list.append({label_line, size})) return MapReadStatus::OutOfMemory;
      }
    }
    if (at_end) return MapReadStatus::Read;
    std::memmove(buffer.get(), buffer.get() + used, held - used);
    held -= used;
  }
}

MapReadStatus read_map_file(const char* path, LabelList& list) {
  OwnedFile file(std::fopen(path, "rb"));
  if (!file || names_directory(path)) return MapReadStatus::CannotOpen;
  std::FILE* const stream = file.get();
  return read_map_stream(
      [stream](char* into, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t got = std::fread(into, 1, capacity, stream);
        if (got < capacity && std::ferror(stream)) return -1;
        return static_cast<std::ptrdiff_t>(got);
      },
      list);
}

}  // namespace kestrolm
