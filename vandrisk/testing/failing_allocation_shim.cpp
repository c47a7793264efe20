// Twin: kestrolm/testing/failing_allocation_shim.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
// Test-only fault injection, loaded with LD_PRELOAD, for the system's memory and threads.
//
// FAIL_SMALL_ALLOCATIONS set: every allocation of at most 64 bytes fails, as it would once memory is
//   gone, while larger ones (the console's buffer, the C++ runtime's own reserve) go on as usual.
// FAIL_ALLOCATION=N: the Nth allocation of the process (malloc, calloc, realloc, aligned_alloc,
//   posix_memalign and memalign, operator new among them, counted from 1) fails, and no other.
// ALLOCATION_COUNT=FILE: when the process ends normally, the number of allocations it made is
//   written to FILE, so that a test can fail each of them in turn.
// FAIL_THREADS set: pthread_create fails with EAGAIN, as when there is no memory for a thread's
//   stack, so that no reader thread starts.
// OFF_HUGE_PAGES set: an anonymous mapping of a whole number of huge pages (2 MiB) that the
//   program asks to be placed anywhere starts 4 KiB past a huge-page boundary, as a system may
//   place it, so that the program's own alignment of such memory is what makes it whole pages.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void* __libc_calloc(std::size_t count, std::size_t bytes);
extern "C" void* __libc_realloc(void* memory, std::size_t bytes);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t bytes);

#include "count_file.h"

namespace {

constexpr std::size_t kSmallAllocation = 64;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kOffBoundary = 4096;

using MmapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);
using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

bool set(const char* name) { return std::getenv(name) != nullptr; }

std::atomic<long long> allocations{0};

// Counts one allocation of `bytes`; whether it is the one to fail, which then fails as the C
// library's own allocations do, with ENOMEM.
bool fails(std::size_t bytes) {
  static const bool small_fail = set("FAIL_SMALL_ALLOCATIONS");
  static const long long failing = [] {
    const char* setting = std::getenv("FAIL_ALLOCATION");
    return setting ? std::atoll(setting) : 0;
  }();
  const long long number = ++allocations;
  if (!(small_fail && bytes <= kSmallAllocation) && number != failing) return false;
  errno = ENOMEM;
  return true;
}

__attribute__((destructor)) void write_allocation_count() { shim::write_count("ALLOCATION_COUNT", allocations.load()); }

}  // namespace

extern "C" void* malloc(std::size_t bytes) { return fails(bytes) ? nullptr : __libc_malloc(bytes); }

extern "C" void* calloc(std::size_t count, std::size_t bytes) {
  return fails(count * bytes) ? nullptr : __libc_calloc(count, bytes);
}

extern "C" void* realloc(void* memory, std::size_t bytes) {
  return fails(bytes) ? nullptr : __libc_realloc(memory, bytes);
}

extern "C" void* memalign(std::size_t alignment, std::size_t bytes) {
  return fails(bytes) ? nullptr : __libc_memalign(alignment, bytes);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return memalign(alignment, bytes); }

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t bytes) {
  void* const got = memalign(alignment, bytes);
  if (got == nullptr) return ENOMEM;
  *memory = got;
  return 0;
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
