// Twin: vandrisk/testing/failing_allocation_shim.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
// Test-only fault injection, loaded with LD_PRELOAD, for the system's memory and threads.
//
// FAIL_SMALL_ALLOCATIONS set: every malloc of at most 64 bytes fails, as it would once memory is
//   gone, while larger ones (the console's buffer, the C++ runtime's own reserve) go on as usual.
// FAIL_THREADS set: pthread_create fails with EAGAIN, as when there is no memory for a thread's
//   stack, so that no reader thread starts.
// OFF_HUGE_PAGES set: an anonymous mapping of a whole number of huge pages (2 MiB) that the
//   program asks to be placed anywhere starts 4 KiB past a huge-page boundary, as a system may
//   place it, so that the program's own alignment of such memory is what makes it whole pages.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t bytes);

namespace {

constexpr std::size_t kSmallAllocation = 64;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kOffBoundary = 4096;

using MmapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

bool set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

extern "C" void* malloc(std::size_t bytes) {
  static const bool failing = set("FAIL_SMALL_ALLOCATIONS");
  if (failing && bytes <= kSmallAllocation) return nullptr;
  return __libc_malloc(bytes);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  if (set("FAIL_THREADS")) return EAGAIN;
  return real(thread, attributes, start, argument);
}

extern "C" void* mmap(void* address, std::size_t bytes, int protection, int flags, int descriptor, off_t offset) {
  static const auto real = reinterpret_cast<MmapFunction>(dlsym(RTLD_NEXT, "mmap"));
  static const bool off = set("OFF_HUGE_PAGES");
  if (!off || address != nullptr || (flags & MAP_ANONYMOUS) == 0 || bytes == 0 || bytes % kHugePage != 0) {
    return real(address, bytes, protection, flags, descriptor, offset);
  }
  // Room for a huge-page boundary, then the mapping asked for 4 KiB past it; the rest goes back.
  const std::size_t reserved = bytes + 2 * kHugePage;
  void* const start = real(nullptr, reserved, protection, flags, descriptor, offset);
  if (start == MAP_FAILED) return start;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t placed = (first + kHugePage - 1) / kHugePage * kHugePage + kOffBoundary;
  if (placed > first) munmap(start, placed - first);
  const std::uintptr_t end = first + reserved;
  if (end > placed + bytes) munmap(reinterpret_cast<void*>(placed + bytes), end - placed - bytes);
  return reinterpret_cast<void*>(placed);
}

extern "C" void* mmap64(void* address, std::size_t bytes, int protection, int flags, int descriptor, off_t offset) {
  return mmap(address, bytes, protection, flags, descriptor, offset);
}
