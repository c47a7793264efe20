#include "label_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "file_space.h"

namespace kestrolm {

namespace {

// Size of one storage chunk of the list. Pages of the last chunk that no line reached yet are
// never touched, so they cost no memory.
constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;

// The symbol file's line end, which every stored line ends in.
constexpr std::string_view kLineEnd = "\r\n";

// Owns an open C stream and closes it if the owner forgets to.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

LabelList::Room LabelList::room_in_new_chunk(std::size_t min_bytes) {
  Chunk chunk;
  chunk.capacity = std::max(kChunkBytes, min_bytes);
  chunk.bytes = allocate_chunk_memory(chunk.capacity);
  if (!chunk.bytes) return {};
  chunk.first_line = count_;
  try {
    chunks_.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {
    return {};
  }
  return {chunks_.back().bytes.get(), chunks_.back().bytes.get() + chunks_.back().capacity};
}

bool LabelList::append(std::string_view line) {
  const std::string_view text = line.substr(0, line.size() - 1);  // without its LF
  const Room free = room(text.size() + kLineEnd.size());
  if (free.begin == nullptr) return false;
  std::memcpy(free.begin, text.data(), text.size());
  std::memcpy(free.begin + text.size(), kLineEnd.data(), kLineEnd.size());
  commit(free.begin + text.size() + kLineEnd.size(), 1);
  return true;
}

std::string LabelList::line(std::size_t position) const {
  // The chunk holding the line is the last one that starts at or before it.
  const auto after = std::upper_bound(
      chunks_.begin(), chunks_.end(), position,
      [](std::size_t wanted, const Chunk& chunk) { return wanted < chunk.first_line; });
  const Chunk& chunk = *(after - 1);
  std::string_view rest(chunk.bytes.get(), chunk.used);
  for (std::size_t skip = position - chunk.first_line; skip > 0; --skip) {
    rest.remove_prefix(rest.find('\n') + 1);
  }
  std::string line(rest.substr(0, rest.find('\n') - 1));  // without its CR LF
  line += '\n';
  return line;
}

std::string_view LabelList::chunk(std::size_t index) const {
  return {chunks_[index].bytes.get(), chunks_[index].used};
}

SymbolFileStatus write_symbol_file(const char* path, const LabelList& list) {
  OwnedFile file(std::fopen(path, "wb"));
  if (!file) return SymbolFileStatus::CannotCreate;
  std::uint64_t file_bytes = 0;
  for (std::size_t index = 0; index < list.chunk_count(); ++index) file_bytes += list.chunk(index).size();
  reserve_file_space(file.get(), file_bytes);
  bool written = true;
  for (std::size_t index = 0; written && index < list.chunk_count(); ++index) {
    const std::string_view bytes = list.chunk(index);
    written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  }
  written = std::fflush(file.get()) == 0 && written;
  // Closing can still report a failed write; the stream is gone either way.
  written = std::fclose(file.release()) == 0 && written;
  return written ? SymbolFileStatus::Written : SymbolFileStatus::CannotWrite;
}

}  // namespace kestrolm
