// The map file through the C runtime's streams, on Windows. Opening a directory fails here, so a
// directory is a map that cannot be opened without asking more.
#include <cstdio>
#include <memory>

#include "file_paths.h"
#include "map_file.h"

namespace kestrolm {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

MapReadStatus read_map_file(const char* path, LabelList& list) {
  OwnedFile file(open_file(path, "rb"));
  if (!file) return MapReadStatus::CannotOpen;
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
