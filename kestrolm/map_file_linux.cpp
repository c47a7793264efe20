// The map file through the system's own calls, on Linux: a directory opens for reading here, so
// the open file is asked what it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "map_reader.h"

namespace kestrolm {

namespace {

// Owns an open file descriptor and closes it when done.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

MapReadStatus read_map_file(const char* path, LabelList& list) {
  const OwnedDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return MapReadStatus::CannotOpen;
  struct stat facts {};
  if (fstat(file.get(), &facts) != 0 || S_ISDIR(facts.st_mode)) return MapReadStatus::CannotOpen;
  const int descriptor = file.get();
  return read_map_stream(
      [descriptor](char* into, std::size_t capacity) -> std::ptrdiff_t {
        while (true) {
          const ssize_t got = read(descriptor, into, capacity);
          if (got >= 0 || errno != EINTR) return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
        }
      },
      list);
}

}  // namespace kestrolm
