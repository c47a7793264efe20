/*
 * Cuts maps into pieces and checks that the joined label lines and the status match those of an
 * uncut reading. The tests go from the cutting offsets alone, through a cut at every byte and a
 * read error at every offset, to how far the source is read once the symbol list has ended. Where
 * a test passes a runner of its own, it is a plain loop on the calling thread, so the order of the
 * pieces is fixed and the state that the lambdas share needs no lock.
 */
#include "map_pieces.h"
#include "reference_map_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace kestrolm {
namespace {

TEST(MapPieceStart, CutsTheMapIntoNearlyEqualStretches) {
  struct Case {
    std::uint64_t bytes;
    std::size_t pieces;
    std::vector<std::uint64_t> starts;
  };
  // For 10 bytes in 4 pieces the share is 2 and the rest 2, so piece 2 starts at 2 * 2 + (2 * 2) /
  // 4 = 5 and piece 3 at 2 * 3 + (2 * 3) / 4 = 7.
  const Case cases[] = {
      {10, 1, {0}},
      {10, 2, {0, 5}},
      {10, 3, {0, 3, 6}},
      {10, 4, {0, 2, 5, 7}},
      {3, 3, {0, 1, 2}},
      {std::numeric_limits<std::uint64_t>::max(), 2, {0, std::numeric_limits<std::uint64_t>::max() / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes in " << c.pieces << " pieces");
    for (std::size_t piece = 0; piece < c.pieces; ++piece) {
      EXPECT_EQ(map_piece_start(c.bytes, c.pieces, piece), c.starts[piece]) << "piece " << piece;
    }
  }
}

TEST(ReadMapInPieces, CutAtEveryOffsetGivesTheWholeMapsLines) {
  // One piece per byte puts a boundary everywhere: inside the digits, inside a CR LF, right
  // after an LF, in the middle of a line longer than the line buffer, on a Ctrl-Z.
  const std::string maps[] = {
      "Map: x\r\n00808000 Reset\r\n1 A\r\n2 " + std::string(200, 'y') + "\r\n3 C\r\n\r\n4 Late\r\n",
      "1 A\n2 B\x1A" "3 C\n",
      "1 A\n\n2 B\n",
      std::string(130, '\n'),
      "00808000 " + std::string(117, 'L') + "\r\n" + "7E0010ab wTemp\n" + std::string(130, 'x'),
  };
  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    const std::vector<std::string> reference = reference_label_lines(map);
    for (const bool backwards : {false, true}) {
      // Starts as a failure, so a call that never sets it cannot pass the check below.
      MapReadStatus status = MapReadStatus::CannotRead;
      // With as many pieces as bytes, piece k starts at byte k and holds a line only if byte k - 1
      // is an LF. In "1 A\n\n2 B\n" the empty line at offset 4 ends the list, so what piece 5
      // reads of "2 B" must be dropped, even when it was read first.
      EXPECT_EQ(read_label_lines_in_pieces(map, map.size(), 1 << 20, 64, backwards, status), reference);
      EXPECT_EQ(status, MapReadStatus::Read);
    }
  }
}

// A map whose bytes from `bad` on cannot be read: a read reaching them delivers what lies
// before them, and the next one fails.
struct FaultyMap {
  std::string bytes;
  std::size_t bad;

  std::ptrdiff_t read(std::uint64_t offset, char* into, std::size_t capacity) const {
    // Tested before `bad`, so that with `bad` equal to the map's size the end of the input is
    // reported and no error.
    if (offset >= bytes.size()) return 0;
    if (offset >= bad) return -1;
    const std::size_t size = std::min({capacity, bytes.size() - static_cast<std::size_t>(offset),
                                       bad - static_cast<std::size_t>(offset)});
    std::copy_n(bytes.data() + offset, size, into);
    return static_cast<std::ptrdiff_t>(size);
  }
};

TEST(ReadMapInPieces, ReadErrorCountsOnlyWhereTheWholeMapsReadingMeetsIt) {
  // A read error wherever it lies gives what reading the whole map in one go gives: an error
  // behind the end of the symbol list or behind a Ctrl-Z is never met, one before it is.
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "0080800" + std::to_string(i % 10) + " Symbol_" + std::to_string(i) + "\n";
  const std::string maps[] = {lines + "Symbols\n" + lines, lines + "\x1A" + lines, lines + lines};
  for (const std::string& map : maps) {
    // The last round, with `bad` at the map's size, has no error at all.
    for (std::size_t bad = 0; bad <= map.size(); ++bad) {
      const FaultyMap faulty{map, bad};
      LabelList whole;
      std::uint64_t next = 0;
      const MapReadStatus whole_status = read_map_stream(
          [&](char* into, std::size_t capacity) {
            const std::ptrdiff_t got = faulty.read(next, into, capacity);
            if (got > 0) next += static_cast<std::uint64_t>(got);
            return got;
          },
          whole, 32);
      // Last piece first, later pieces run before the end of the map is known, so the join must
      // drop their errors; in order, they are skipped.
      for (const auto& [pieces, backwards] : {std::pair{2u, true}, std::pair{3u, false}, std::pair{7u, true},
                                              std::pair{7u, false}}) {
        SCOPED_TRACE(::testing::Message() << "error from " << bad << " on, " << pieces << " pieces"
                                          << (backwards ? ", the last first" : "") << ", map " << map);
        LabelList joined;
        // The runner copies `backwards` by an init capture, since C++17 lets no lambda capture a
        // structured binding by its name.
        const MapReadStatus status = read_map_in_pieces(
            [&faulty](std::uint64_t offset, char* into, std::size_t capacity) {
              return faulty.read(offset, into, capacity);
            },
            map.size(), pieces, joined,
            [backwards = backwards](std::size_t count, const std::function<void(std::size_t)>& job) {
              for (std::size_t i = 0; i < count; ++i) job(backwards ? count - 1 - i : i);
            },
            32);
        ASSERT_EQ(status, whole_status);
        if (status != MapReadStatus::Read) continue;
        // Stops the test on a mismatch, as the loop below indexes both lists up to the count of
        // `whole`.
        ASSERT_EQ(joined.count(), whole.count());
        for (std::size_t i = 0; i < whole.count(); ++i) EXPECT_EQ(joined.line(i), whole.line(i));
      }
    }
  }
}

TEST(ReadMapInPieces, APieceNotBegunBehindTheEndOfTheListIsNotRead) {
  std::string map = "1 A\nSymbols\n";
  for (int i = 0; i < 1000; ++i) map += "00808000 Late_" + std::to_string(i) + "\n";
  std::uint64_t furthest = 0;
  LabelList list;
  const MapReadStatus status = read_map_in_pieces(
      [&](std::uint64_t offset, char* into, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t size = std::min(capacity, map.size() - static_cast<std::size_t>(offset));
        std::copy_n(map.data() + offset, size, into);
        furthest = std::max(furthest, offset + size);
        return static_cast<std::ptrdiff_t>(size);
      },
      map.size(), 8, list,
      [](std::size_t count, const std::function<void(std::size_t)>& job) {
        // Ascending order matters: piece 0 must have met "Symbols" before the others are asked to
        // begin.
        for (std::size_t i = 0; i < count; ++i) job(i);
      },
      32);
  EXPECT_EQ(status, MapReadStatus::Read);
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.line(0), "00:0001 A\n");
  // Piece 0 finds the end of the list in its first block of 32 bytes, far before piece 1's start
  // at 2237.
  EXPECT_LT(furthest, map_piece_start(map.size(), 8, 1));
}

}  // namespace
}  // namespace kestrolm
