#pragma once

// What Linux and POSIX share of system.h: the process's signals, and the map and the symbol file
// as file descriptors, read and written with calls that are tried again while a signal
// interrupts them. Included by system_linux.cpp and system_posix.cpp only.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "system.h"

namespace kestrolm {

// Owns an open file descriptor and closes it when done, unless it was released.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }
  // Hands the descriptor over, to an owner of its own.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

// What a call that returns a count or -1 gives, tried again while a signal interrupts it.
template <typename Call>
auto retry_interrupted(Call call) {
  while (true) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

struct InputFile {
  OwnedDescriptor descriptor;
};

void InputFileClose::operator()(InputFile* input) const {
  input->~InputFile();
  std::free(input);
}

InputOpening open_input(const char* path, OpenInput& input, InputFacts& facts) {
  OwnedDescriptor descriptor(open(path, O_RDONLY | O_CLOEXEC));
  if (descriptor.get() < 0) return InputOpening::CannotOpen;
  // A directory opens for reading on these systems: it is refused here, as on Windows.
  struct stat status {};
  if (fstat(descriptor.get(), &status) != 0 || S_ISDIR(status.st_mode)) return InputOpening::CannotOpen;
  facts.regular = S_ISREG(status.st_mode);
  if (facts.regular) {
    const off_t end = lseek(descriptor.get(), 0, SEEK_END);
    if (end >= 0 && lseek(descriptor.get(), 0, SEEK_SET) != 0) return InputOpening::CannotOpen;
    facts.end = end < 0 ? -1 : static_cast<std::int64_t>(end);
  }
  // From the C allocator, which reports running out of memory by its result.
  void* const place = std::malloc(sizeof(InputFile));
  if (place == nullptr) return InputOpening::OutOfMemory;
  input.reset(::new (place) InputFile{OwnedDescriptor(descriptor.release())});
  return InputOpening::Opened;
}

std::ptrdiff_t read_input(InputFile& input, void* into, std::size_t capacity) {
  const ssize_t got = retry_interrupted([&] { return read(input.descriptor.get(), into, capacity); });
  return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t read_input_at(InputFile& input, std::uint64_t offset, void* into, std::size_t capacity) {
  const ssize_t got =
      retry_interrupted([&] { return pread(input.descriptor.get(), into, capacity, static_cast<off_t>(offset)); });
  return got < 0 ? -1 : static_cast<std::ptrdiff_t>(got);
}

namespace {

// Whether the open file `descriptor` is where standard output goes: the same file, pipe, socket
// or terminal. A device that only swallows bytes (/dev/null) is no such place, so that a run
// whose console and output both go there keeps working.
bool is_console(int descriptor, const struct stat& facts) {
  struct stat console {};
  if (descriptor == STDOUT_FILENO || fstat(STDOUT_FILENO, &console) != 0) return false;
  if (facts.st_dev != console.st_dev || facts.st_ino != console.st_ino) return false;
  return S_ISREG(facts.st_mode) || S_ISFIFO(facts.st_mode) || S_ISSOCK(facts.st_mode) || isatty(STDOUT_FILENO);
}

}  // namespace

struct OutputFile {
  OwnedDescriptor descriptor;
};

void OutputFileClose::operator()(OutputFile* output) const {
  output->~OutputFile();
  std::free(output);
}

// Memory from the C allocator, not yet anything built in it.
struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};

OutputOpening create_output(const char* path, OpenOutput& output) {
  // The handle's memory first, so that running out of it changes nothing on disk.
  std::unique_ptr<void, CFree> place(std::malloc(sizeof(OutputFile)));
  if (!place) return OutputOpening::OutOfMemory;
  // Opened without emptying it, so that nothing is changed before it is known not to be the
  // console; then emptied, as creating it would have done.
  OwnedDescriptor descriptor(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (descriptor.get() < 0) return OutputOpening::CannotCreate;
  struct stat facts {};
  if (fstat(descriptor.get(), &facts) != 0 || is_console(descriptor.get(), facts)) return OutputOpening::CannotCreate;
  if (S_ISREG(facts.st_mode) && ftruncate(descriptor.get(), 0) != 0) return OutputOpening::CannotCreate;
  output.reset(::new (place.release()) OutputFile{OwnedDescriptor(descriptor.release())});
  return OutputOpening::Opened;
}

bool write_output(OutputFile& output, const void* bytes, std::size_t count) {
  const auto* const from = static_cast<const char*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = retry_interrupted([&] { return write(output.descriptor.get(), from + done, count - done); });
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool close_output(OpenOutput output) { return close(output->descriptor.release()) == 0; }

}  // namespace kestrolm
