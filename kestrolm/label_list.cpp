#include "label_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace kestrolm {

namespace {

// Size of one storage chunk of the list: large enough that a chunk holds hundreds of lines,
// small enough that looking up one line by position stays cheap.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The symbol file is written in stretches of this many list bytes (at most twice as many file
// bytes once every LF is CR LF).
constexpr std::size_t kWriteBlockBytes = 256 * 1024;

// Owns an open C stream and closes it if the owner forgets to.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool LabelList::append(std::string_view line) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < line.size()) {
    const std::size_t capacity = std::max(kChunkBytes, line.size());
    Chunk chunk;
    chunk.bytes.reset(new (std::nothrow) char[capacity]);
    if (!chunk.bytes) {
      return false;
    }
    chunk.capacity = capacity;
    chunk.first_line = count_;
    try {
      chunks_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  Chunk& last = chunks_.back();
  std::memcpy(last.bytes.get() + last.used, line.data(), line.size());
  last.used += line.size();
  ++count_;
  return true;
}

std::string_view LabelList::line(std::size_t position) const {
  // The chunk holding the line is the last one that starts at or before it.
  const auto after = std::upper_bound(
      chunks_.begin(), chunks_.end(), position,
      [](std::size_t wanted, const Chunk& chunk) { return wanted < chunk.first_line; });
  const Chunk& chunk = *(after - 1);
  const char* start = chunk.bytes.get();
  const char* const end = start + chunk.used;
  for (std::size_t skip = position - chunk.first_line; skip > 0; --skip) {
    start = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start))) + 1;
  }
  const char* const line_end = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
  return {start, static_cast<std::size_t>(line_end + 1 - start)};
}

std::string_view LabelList::chunk(std::size_t index) const {
  return {chunks_[index].bytes.get(), chunks_[index].used};
}

std::size_t expand_line_ends(std::string_view lines, char* out) {
  char* next = out;
  while (!lines.empty()) {
    const void* found = std::memchr(lines.data(), '\n', lines.size());
    const std::size_t length =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - lines.data()) : lines.size();
    std::memcpy(next, lines.data(), length);
    next += length;
    if (!found) {
      break;
    }
    *next++ = '\r';
    *next++ = '\n';
    lines.remove_prefix(length + 1);
  }
  return static_cast<std::size_t>(next - out);
}

SymbolFileStatus write_symbol_file(const char* path, const LabelList& list) {
  std::unique_ptr<char[]> expanded(new (std::nothrow) char[2 * kWriteBlockBytes]);
  if (!expanded) {
    return SymbolFileStatus::OutOfMemory;
  }
  OwnedFile file(std::fopen(path, "wb"));
  if (!file) {
    return SymbolFileStatus::CannotCreate;
  }
  bool written = true;
  for (std::size_t index = 0; written && index < list.chunk_count(); ++index) {
    std::string_view rest = list.chunk(index);
    while (written && !rest.empty()) {
      const std::string_view block = rest.substr(0, kWriteBlockBytes);
      const std::size_t size = expand_line_ends(block, expanded.get());
      written = std::fwrite(expanded.get(), 1, size, file.get()) == size;
      rest.remove_prefix(block.size());
    }
  }
  written = written && std::fflush(file.get()) == 0;
  // Closing can still report a failed write; the stream is gone either way.
  written = std::fclose(file.release()) == 0 && written;
  return written ? SymbolFileStatus::Written : SymbolFileStatus::CannotWrite;
}

}  // namespace kestrolm
