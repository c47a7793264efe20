// Test-only fault injection, loaded with LD_PRELOAD: with FAIL_SMALL_ALLOCATIONS set, every malloc
// of at most 64 bytes fails, as it would once memory is gone, while larger ones (the console's
// buffer, the C++ runtime's own reserve) go on as usual. The program's small allocations, the
// open image's handle and a reader thread's state among them, then meet an allocation failure.
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t bytes);

namespace {

constexpr std::size_t kSmallAllocation = 64;

}  // namespace

extern "C" void* malloc(std::size_t bytes) {
  static const bool failing = std::getenv("FAIL_SMALL_ALLOCATIONS") != nullptr;
  if (failing && bytes <= kSmallAllocation) return nullptr;
  return __libc_malloc(bytes);
}
