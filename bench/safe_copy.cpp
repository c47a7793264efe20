// The yardstick of a replacing run: one process that copies INPUT, in blocks of 1 MiB, into a new
// file beside OUTPUT and renames it over OUTPUT, which gives the promise the converters give: the
// path holds the older file or the new one whole, a power cut included (a file system such as
// ext4 writes a file renamed over another out before the rename), and never a cut one.
//
//     safe_copy INPUT OUTPUT
//
// bench/run builds it with the system's C++ compiler and times the converters against it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 1024 * 1024;

bool write_all(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = write(descriptor, bytes, count);
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: safe_copy INPUT OUTPUT\n", stderr);
    return 2;
  }
  const std::string beside = std::string(argv[2]) + ".safe-copy";
  const int input = open(argv[1], O_RDONLY | O_CLOEXEC);
  const int output = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (input < 0 || output < 0) {
    std::perror("safe_copy: open");
    return 1;
  }
  std::vector<char> block(kBlockBytes);
  bool copied = true;
  while (copied) {
    const ssize_t got = read(input, block.data(), block.size());
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = write_all(output, block.data(), static_cast<std::size_t>(got));
  }
  copied = close(output) == 0 && copied && rename(beside.c_str(), argv[2]) == 0;
  close(input);
  if (!copied) {
    std::perror("safe_copy");
    unlink(beside.c_str());
    return 1;
  }
  return 0;
}
