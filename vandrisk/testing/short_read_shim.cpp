// Test-only fault injection, loaded with LD_PRELOAD: a pread that starts at the file offset
// SHORT_READ_OFFSET delivers no bytes, as if the file had shrunk after its length was taken;
// every other pread works. Naming the offset, not the call, makes the fault land on the same
// upper half however many readers share the reading.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

}  // namespace

extern "C" ssize_t pread(int descriptor, void* into, size_t bytes, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  static const long long failing_offset = [] {
    const char* setting = std::getenv("SHORT_READ_OFFSET");
    return setting ? std::atoll(setting) : -1;
  }();
  if (offset == failing_offset) return 0;
  return real(descriptor, into, bytes, offset);
}

extern "C" ssize_t pread64(int descriptor, void* into, size_t bytes, off_t offset) {
  return pread(descriptor, into, bytes, offset);
}
