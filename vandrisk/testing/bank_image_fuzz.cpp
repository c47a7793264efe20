// libFuzzer target: image lengths. The first four bytes give a length below 2^31; lengths of a
// few banks are also checked byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bank_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) length = length << 8 | data[i];
  length &= 0x7FFFFFFFu;
  const std::string failure = vandrisk::check_bank_arithmetic(length, 4);
  if (!failure.empty()) {
    std::fprintf(stderr, "image of %u bytes: %s\n", static_cast<unsigned>(length), failure.c_str());
    std::abort();
  }
  return 0;
}
