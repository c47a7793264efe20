// Test-only fault injection, loaded with LD_PRELOAD: the pread call numbered SHORT_READ_CALL
// (counting from 1) and every later one deliver no bytes, as if the file had shrunk after its
// length was taken. Lets the end-to-end tests show what a converter does about a short read.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>

namespace {

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

long calls = 0;

}  // namespace

extern "C" ssize_t pread(int descriptor, void* into, size_t bytes, off_t offset) {
  static const auto real = reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, "pread"));
  static const long failing_call = [] {
    const char* setting = std::getenv("SHORT_READ_CALL");
    return setting ? std::atol(setting) : 0;
  }();
  ++calls;
  if (failing_call > 0 && calls >= failing_call) return 0;
  return real(descriptor, into, bytes, offset);
}

extern "C" ssize_t pread64(int descriptor, void* into, size_t bytes, off_t offset) {
  return pread(descriptor, into, bytes, offset);
}
