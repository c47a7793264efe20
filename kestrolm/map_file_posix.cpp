// The map file through the calls that every POSIX system has (macOS, the BSDs, and Linux when
// the POSIX build is chosen), read in one go on one thread.
#include "map_descriptor.h"
#include "map_file.h"

namespace kestrolm {

MapReadStatus read_map_file(const char* path, LabelList& list) {
  struct stat facts {};
  const OwnedDescriptor file(open_map_descriptor(path, facts));
  if (file.get() < 0) return MapReadStatus::CannotOpen;
  const int descriptor = file.get();
  // The label lines of usual maps take about as many bytes as their map lines.
  if (S_ISREG(facts.st_mode)) list.plan_chunks(static_cast<std::size_t>(facts.st_size));
  return read_map_stream(
      [descriptor](char* into, std::size_t capacity) {
        return bytes_read([&] { return read(descriptor, into, capacity); });
      },
      list);
}

}  // namespace kestrolm
