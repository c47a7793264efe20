/*
 * Pins down how a bank image becomes a ROM: its length is padded to whole 64 KiB banks, and the
 * upper 32 KiB of each bank is kept. Tables fix the padding, the bytes an image holds of one upper
 * half, and the split of banks among readers. The gather tests then run those ranges over images
 * in memory, with a callback in place of the file. The closing sweeps put whole stretches of
 * lengths through check_bank_arithmetic, so a slip between two table rows shows too.
 */
#include "bank_image.h"
#include "testing/bank_image_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vandrisk {
namespace {

// A bank once started counts whole, and the ROM is half the padded size: 65537 bytes pad to
// 131072, which is two banks and 65536 bytes of ROM. The last rows pad to 0x80000000, which fits
// an unsigned 32-bit value but not a signed one.
TEST(BankArithmetic, PadsToWholeBanks) {
  struct Case {
    std::uint32_t image_bytes;
    std::uint32_t padded;
    std::uint32_t banks;
    std::uint32_t rom;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, 65536, 1, 32768},
      {32768, 65536, 1, 32768},
      {32769, 65536, 1, 32768},
      {65535, 65536, 1, 32768},
      {65536, 65536, 1, 32768},
      {65537, 131072, 2, 65536},
      {98305, 131072, 2, 65536},
      {64 * 65536, 64 * 65536, 64, 64 * 32768},
      {0x7FFF0000, 0x7FFF0000, 32767, 32767 * 32768},
      {0x7FFF0001, 0x80000000, 32768, 0x40000000},
      {0x7FFFFFFF, 0x80000000, 32768, 0x40000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_bytes);
    const std::uint32_t padded = padded_size(c.image_bytes);
    EXPECT_EQ(padded, c.padded);
    EXPECT_EQ(bank_count(padded), c.banks);
    EXPECT_EQ(rom_size(padded), c.rom);
  }
}

// The count is what the image has past the bank's first 32768 bytes, kept between 0 and 32768:
// 98305 bytes leave 32769 for bank 1, so one byte lies in its upper half.
TEST(BankArithmetic, UpperHalfHeldByTheImage) {
  struct Case {
    std::uint32_t image_bytes;
    std::uint32_t bank;
    std::uint32_t held;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, 0},         {32768, 0, 0},     {32769, 0, 1},     {65535, 0, 32767},
      {65536, 0, 32768}, {65537, 1, 0},     {98305, 1, 1},     {3 * 65536, 2, 32768},
      {0x7FFFFFFF, 32767, 32767},           {0x7FFF8000, 32767, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.image_bytes << " bytes, bank " << c.bank);
    EXPECT_EQ(upper_half_bytes_held(c.image_bytes, c.bank), c.held);
  }
}

TEST(ReaderBanks, SharesTheBanksOutInStepsOf64) {
  struct Case {
    std::uint32_t image_bytes;
    std::uint32_t most_readers;
    std::vector<BankRange> ranges;
  };
  // Only banks with upper-half bytes are shared out, and the last reader takes the remainder. 600
  // banks among 3 readers would be 200 each, cut to 192 as a multiple of 64, so the last range
  // runs from 384 to 600.
  const Case cases[] = {
      {0, 4, {{0, 0}}},
      {32768, 4, {{0, 0}}},
      {32769, 4, {{0, 1}}},
      {128 * 65536, 4, {{0, 128}}},  // one reader's worth only
      {256 * 65536 + 32769, 4, {{0, 128}, {128, 257}}},
      {256 * 65536 + 32768, 4, {{0, 128}, {128, 256}}},  // the last bank holds no upper half
      {4096 * 65536, 4, {{0, 1024}, {1024, 2048}, {2048, 3072}, {3072, 4096}}},
      {4096 * 65536, 1, {{0, 4096}}},
      {4096 * 65536, 0, {{0, 4096}}},  // no readers asked for: still one
      {600 * 65536, 3, {{0, 192}, {192, 384}, {384, 600}}},
      {0x7FFFFFFF, 4, {{0, 8192}, {8192, 16384}, {16384, 24576}, {24576, 32768}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.image_bytes << " bytes, at most " << c.most_readers << " readers");
    const std::uint32_t readers = reader_count(c.image_bytes, c.most_readers);
    // A mismatch ends the test here, since the loop below could otherwise index past the expected
    // ranges.
    ASSERT_EQ(readers, c.ranges.size());
    for (std::uint32_t reader = 0; reader < readers; ++reader) {
      const BankRange range = reader_banks(c.image_bytes, readers, reader);
      EXPECT_EQ(range.first, c.ranges[reader].first) << "reader " << reader;
      EXPECT_EQ(range.end, c.ranges[reader].end) << "reader " << reader;
    }
  }
}

TEST(GatherUpperHalves, FollowsTheByteRuleAtEveryEdge) {
  // The lengths, grouped by the edge they sit on.
  // clang-format off
  const std::uint32_t lengths[] = {0,     1,     32767, 32768,     32769,     65535, 65536,
                                   65537, 98303, 98304, 98305,     131072,    131073,
                                   3 * 65536 + 40000,   5 * 65536, 5 * 65536 + 32768,
                                   200 * 65536 + 40000};
  // clang-format on
  for (const std::uint32_t length : lengths) {
    std::vector<std::byte> image(length);
    std::uint32_t state = 12345 + length;
    for (std::byte& b : image) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::byte>((state >> 16) | 1u);  // never zero, so zero fill shows
    }
    // Each reader's banks in turn, as if read at once; one reader reads them all.
    for (std::uint32_t readers = 1; readers <= 4; ++readers) {
      SCOPED_TRACE(::testing::Message() << length << " bytes, " << readers << " readers");
      // Starts all zero, so whatever the image lacks of its last upper half has to stay zero.
      std::vector<std::byte> rom(rom_size(padded_size(length)));
      std::vector<std::uint64_t> offsets;
      for (std::uint32_t reader = 0; reader < readers; ++reader) {
        const BankRange banks = readers == 1 ? all_banks(length) : reader_banks(length, readers, reader);
        const bool complete =
            gather_upper_halves(length, banks, rom, [&](std::uint64_t offset, std::byte* into, std::uint32_t size) {
              offsets.push_back(offset);
              EXPECT_LE(offset + size, image.size()) << "reads only bytes the image holds";
              std::memcpy(into, image.data() + offset, size);
              return true;
            });
        EXPECT_TRUE(complete);
      }
      EXPECT_EQ(rom, rom_by_rule(image));
      // These offsets alone would not show banks missing at the end. The ROM comparison above
      // does, as their zeros differ from the image's nonzero bytes.
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_EQ(offsets[i], i * kBankBytes + kHalfBankBytes) << "every bank once, in order";
      }
    }
  }
}

TEST(GatherUpperHalves, StopsAtAShortRead) {
  std::vector<std::byte> rom(3 * kHalfBankBytes);
  int reads = 0;
  // The callback accepts the first read and fails the second, so the third bank must not be asked
  // for.
  const bool complete = gather_upper_halves(3 * kBankBytes, all_banks(3 * kBankBytes), rom,
                                            [&](std::uint64_t, std::byte*, std::uint32_t) { return ++reads < 2; });
  EXPECT_FALSE(complete);
  EXPECT_EQ(reads, 2);
}

TEST(BankArithmetic, MatchesTheClosedFormForEveryLengthUpToFourBanks) {
  // Runs one byte past four banks, so the start of a fifth is covered.
  for (std::uint32_t length = 0; length <= 4 * kBankBytes + 1; ++length) {
    const std::string failure = check_bank_arithmetic(length, 0);
    ASSERT_EQ(failure, "") << length << " bytes";
  }
}

TEST(BankArithmetic, MatchesTheClosedFormNearTheLargestImage) {
  // The counter is unsigned, so it can step past 0x7FFFFFFF to the value that ends the loop.
  for (std::uint32_t length = 0x7FFFFFFF - 3 * kBankBytes; length != 0x80000000u; ++length) {
    // Thins the sweep to multiples of 977 and lengths within two bytes of a half-bank edge
    // (remainders 0, 1, 2, 32766 and 32767).
    if (length % 977 != 0 && length % kHalfBankBytes > 2 && length % kHalfBankBytes < kHalfBankBytes - 2) continue;
    ASSERT_EQ(check_bank_arithmetic(length, 0), "") << length << " bytes";
  }
}

}  // namespace
}  // namespace vandrisk
