#include "map_reader.h"
#include "map_pieces.h"
#include "testing/label_list_lines.h"
#include "testing/reference_map_reader.h"
#include "testing/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace kestrolm {
namespace {

using namespace std::string_literals;

// The label lines of `map`, fed in pieces of `piece` bytes through blocks of `block` bytes.
std::string convert(const std::string& map, std::size_t piece, std::size_t block) {
  MapReadStatus status = MapReadStatus::CannotRead;
  std::string lines;
  for (const std::string& line : read_label_lines(map, piece, block, status)) lines += line;
  EXPECT_EQ(status, MapReadStatus::Read);
  return lines;
}

// Plain symbol lines, which the quick loop takes, numbered from `first`, and the label lines
// they give.
struct PlainLines {
  std::string map;
  std::string labels;
};
PlainLines plain_lines(int first, int count) {
  PlainLines lines;
  for (int i = first; i < first + count; ++i) {
    lines.map += "0080" + std::to_string(8000 + i) + " Plain_" + std::to_string(i) + "\n";
    lines.labels += "80:" + std::to_string(8000 + i) + " Plain_" + std::to_string(i) + "\n";
  }
  return lines;
}

TEST(ReadMapStream, AppliesLineRulesWhateverTheBlockBoundaries) {
  const std::string label126(126, 'L');
  const std::string piece127 = "1" + label126;  // exactly 127 characters
  // Runs of plain lines before and after a line that the quick loop must leave to the rules.
  const PlainLines before = plain_lines(0, 40);
  const PlainLines after = plain_lines(40, 40);
  struct Case {
    std::string name;
    std::string map;
    std::string labels;
  };
  const Case cases[] = {
      {"empty map", "", ""},
      {"one symbol", "00808000 Reset\n", "80:8000 Reset\n"},
      {"last line without LF", "1 A\n2 B", "00:0001 A\n00:0002 B\n"},
      {"CR LF like LF", "1 A\r\n2 B\r\n", "00:0001 A\n00:0002 B\n"},
      {"CR inside a line separates", "00808000\rReset\n", "80:8000 Reset\n"},
      {"CR alone ends no line", "1 A\r2 B\n", "00:0001 A\n"},
      {"CR CR LF leaves one CR", "1 A\r\r\n2 B\n", "00:0001 A\n00:0002 B\n"},
      {"CR at the very end", "1 A\r", "00:0001 A\n"},
      {"header of colon lines", "Map: x\nDate: y\n1 A\n", "00:0001 A\n"},
      {"end of list stops reading", "1 A\nSymbols\n2 B\n", "00:0001 A\n"},
      {"empty first line ends the list", "\n1 A\n", ""},
      {"blank line ends the list", "1 A\n \t\n2 B\n", "00:0001 A\n"},
      {"markers skipped", "1 _BEG_X\n2 A\n3 _END_X\n4 Init_STARTUP\n", "00:0002 A\n"},
      {"address-only line skipped", "1\n2 B\n", "00:0002 B\n"},
      {"duplicates kept in order", "2 B\n1 A\n2 B\n", "00:0002 B\n00:0001 A\n00:0002 B\n"},
      {"Ctrl-Z ends the input", "1 A\n2 B\x1A\n3 C\n", "00:0001 A\n00:0002 B\n"},
      // clang-format off
      {"Ctrl-Z cuts a line", "1 AB\x1A" "CD\n", "00:0001 AB\n"},
      {"Ctrl-Z first", "\x1A" "1 A\n", ""},
      // clang-format on
      {"Ctrl-Z between CR and LF", "1 A\r\x1A\n2 B\n", "00:0001 A\n"},
      {"Ctrl-Z as the 127th character", "1 " + std::string(124, 'x') + "\x1A" + "5 Z\n",
       "00:0001 " + std::string(124, 'x') + "\n"},
      {"Ctrl-Z as the 128th character, the next piece's first", "1 " + std::string(125, 'x') + "\x1A" + "5 Z\n",
       "00:0001 " + std::string(125, 'x') + "\n"},
      {"text after a label inside plain lines", before.map + "00808000 Reset\tcomment\n" + after.map,
       before.labels + "80:8000 Reset\n" + after.labels},
      {"a bare CR after a label inside plain lines", before.map + "00808000 Reset\rX\n" + after.map,
       before.labels + "80:8000 Reset\n" + after.labels},
      {"NUL hides a colon", "1 A\0:x\n2 B\n"s, "00:0001 A\n00:0002 B\n"},
      {"127 characters then LF alone ends the list", piece127 + "\n2 B\n", "00:0001 " + label126 + "\n"},
      {"127 characters then CR LF alone ends the list", piece127 + "\r\n2 B\n", "00:0001 " + label126 + "\n"},
      {"126 characters and CR LF fit one line", piece127.substr(0, 126) + "\r\n2 B\n",
       "00:0001 " + label126.substr(0, 125) + "\n00:0002 B\n"},
      {"200-character line: second piece a symbol",
       "1 " + std::string(125, 'x') + "2 " + std::string(70, 'y') + "\n3 C\n",
       "00:0001 " + std::string(125, 'x') + "\n00:0002 " + std::string(70, 'y') + "\n00:0003 C\n"},
      {"200-character line: second piece ends the list", "1 " + std::string(197, 'x') + "\n3 C\n",
       "00:0001 " + std::string(125, 'x') + "\n"},
      {"CR as the 127th character", "1 " + std::string(124, 'x') + "\r" + "5 Z\n",
       "00:0001 " + std::string(124, 'x') + "\n00:0005 Z\n"},
      {"bytes 80-FF kept", "10 \x80\xC3\xA9\xFF\n", "00:0010 \x80\xC3\xA9\xFF\n"},
      {"usual line filling the buffer with CR LF",
       "00808000 " + std::string(117, 'L') + "\r\n2 B\n" + std::string(200, '\n'),
       "80:8000 " + std::string(117, 'L') + "\n00:0002 B\n"},
      {"usual line one character too long", "00808000 " + std::string(118, 'L') + "\r\n2 B\n" + std::string(200, '\n'),
       "80:8000 " + std::string(118, 'L') + "\n"},
      {"usual lines, bank above FF and lower case",
       "7E0010ab wTemp\n12345678 X\n00abcdef lower\n" + std::string(130, '\n'),
       "7E00:10AB wTemp\n1234:5678 X\nAB:CDEF lower\n"},
  };
  const std::size_t pieces[] = {1, 2, 3, 127, 128, 129, 1 << 20};
  const std::size_t blocks[] = {1, 5, 128, 4096};
  for (const Case& c : cases) {
    for (const std::size_t piece : pieces) {
      for (const std::size_t block : blocks) {
        SCOPED_TRACE(c.name + ", reads of " + std::to_string(piece) + ", blocks of " + std::to_string(block));
        EXPECT_EQ(convert(c.map, piece, block), c.labels);
      }
    }
    // Cut into a piece per byte, read the last first, as threads may.
    SCOPED_TRACE(c.name + ", a piece per byte");
    MapReadStatus status = MapReadStatus::CannotRead;
    std::string lines;
    for (const std::string& line : read_label_lines_in_pieces(c.map, c.map.size(), 1 << 20, 128, true, status)) {
      lines += line;
    }
    EXPECT_EQ(status, MapReadStatus::Read);
    EXPECT_EQ(lines, c.labels);
  }
}

TEST(ReadMapStream, MeetsAReadErrorOnlyBeforeTheEndOfTheList) {
  // The first read delivers `first`; every later read fails.
  struct Case {
    const char* name;
    std::string first;
    MapReadStatus status;
    int reads;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a read error is not the end of the input", "1 A\n", MapReadStatus::CannotRead, 2, {}},
      {"nothing is read after the end of the list", "1 A\nSymbols\n", MapReadStatus::Read, 1, {"00:0001 A\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    LabelList list;
    const MapReadStatus status = read_map_stream(
        [&](char* into, std::size_t) -> std::ptrdiff_t {
          if (++reads > 1) return -1;
          std::copy(c.first.begin(), c.first.end(), into);
          return static_cast<std::ptrdiff_t>(c.first.size());
        },
        list, 64);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reads, c.reads);
    if (status == MapReadStatus::Read) {
      EXPECT_EQ(label_list_lines(list), c.lines);
    }
  }
}

// Sizes of a reading of a random map: reads of at most `most_piece` bytes, blocks from
// `least_block` to `least_block + block_spread - 1` bytes, and 2 to 8 pieces.
struct RandomReading {
  std::size_t piece;
  std::size_t block;
  std::size_t pieces;
};

RandomReading random_reading(TestRandom& next, std::uint32_t most_piece, std::size_t least_block,
                             std::uint32_t block_spread) {
  const std::size_t piece = 1 + next(most_piece);
  const std::size_t block = least_block + next(block_spread);
  return {piece, block, 2 + next(7)};
}

// check_map_reader of `map` read as `reading` says: "" when it agrees with the reference, else
// what differed, with the round and the reading's sizes.
std::string check_random_reading(const std::string& map, const RandomReading& reading, int round) {
  const std::string failed = check_map_reader(map, reading.piece, reading.block, reading.pieces);
  if (failed.empty()) return failed;
  return "round " + std::to_string(round) + ", reads of " + std::to_string(reading.piece) + ", blocks of " +
         std::to_string(reading.block) + ", " + std::to_string(reading.pieces) + " pieces: " + failed;
}

TEST(ReadMapStream, AgreesWithTheByteAtATimeReferenceOnRandomMaps) {
  // Maps built from the pieces that matter: line ends, Ctrl-Z, NUL, colons, markers, signs,
  // prefixes, hex runs longer than eight, long lines, and many plain symbol lines, which the
  // reader takes by a quicker way of its own.
  // The parts, grouped as they are made, not one to a line.
  // clang-format off
  const std::string_view parts[] = {"\n", "\r\n", "\r", " ", "\t", "\v", "\x1A", std::string_view("\0", 1),
                                    ":", "_BEG_", "_END_", "_START", "_", "+", "-", "0x", "0X",
                                    "00808000", "123456789", "7e", "Face", "Reset", "\x80\xFF", "%s",
                                    "00808000 Reset\n", "0080FFFF\tLoop_1\r\n", "7E0010AB  w_END\n",
                                    "00808000 Reset_START\n", "FFFFFFFF \x01\x7F\x80\n", "12345678 a:b\n",
                                    "00abcdef lower\n", "0a0B0c0D Mixed\n", "0x808000 Pre\n", "00808000 _B_E_S\n"};
  // clang-format on
  TestRandom next(2026);
  for (int round = 0; round < 3000; ++round) {
    std::string map;
    const std::uint32_t count = next(120);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (next(40) == 0) map += std::string(next(300), "xA1 "[next(4)]);
      map += parts[next(std::size(parts))];
    }
    EXPECT_EQ(check_random_reading(map, random_reading(next, 200, 1, 300), round), "");
  }
}

TEST(ReadMapStream, AgreesWithTheReferenceInsideLongRunsOfPlainLines) {
  // Long runs of plain symbol lines, which the quick loop takes, of every length up to the
  // longest label a plain line can hold (117 characters) and with banks of up to four digits,
  // among which lines of the shapes it must leave to the rules or stop at: text after the
  // label, a bare CR after it, a Ctrl-Z at any position of a line, and any byte value where an
  // address digit or its separator may be.
  TestRandom next(2412);
  const std::string_view hex = "0123456789abcdefABCDEF";
  const std::string_view label_bytes = "LabelXyz_019";
  for (int round = 0; round < 1000; ++round) {
    std::string map;
    const std::uint32_t lines = 20 + next(120);
    for (std::uint32_t i = 0; i < lines; ++i) {
      std::string line;
      for (int digit = 0; digit < 8; ++digit) line += hex[next(static_cast<std::uint32_t>(hex.size()))];
      line += std::string(1 + (next(4) == 0 ? next(3) : 0), next(3) == 0 ? '\t' : ' ');
      const std::size_t label = next(4) == 0 ? 117 - next(3) : 1 + next(60);
      while (line.size() < 9 + label) line += label_bytes[next(static_cast<std::uint32_t>(label_bytes.size()))];
      line.resize(std::min<std::size_t>(line.size(), 126));
      switch (next(30)) {
        case 0: line += std::string(next(2) == 0 ? "\t" : " ") + "comment"; break;
        case 1: line += "\rX"; break;
        case 2: line[next(static_cast<std::uint32_t>(line.size()))] = '\x1A'; break;
        case 3: line[next(9)] = static_cast<char>(next(256)); break;
        default: break;
      }
      map += line + (next(4) == 0 ? "\r\n" : "\n");
    }
    ASSERT_EQ(check_random_reading(map, random_reading(next, 4096, 128, 4096), round), "");
  }
}

TEST(LabelLineForm, AcceptsOnlyLabelLines) {
  struct Case {
    std::string line;
    bool form;
  };
  const Case cases[] = {
      {"80:8000 Reset\n", true},
      {"1234:5678 X\n", true},
      {"123:4567 8\n", true},
      {"8:8000 Reset\n", false},
      {"12345:8000 A\n", false},
      {"80:800 Reset\n", false},
      {"80:8000  Reset\n", false},
      {"80:8000 Reset", false},
      {"80:8000 \n", false},
      {"7e:0010 wTemp\n", false},
      {"80:8000 Re set\n", false},
      {"00:0000 " + std::string(126, 'L') + "\n", true},
      {"00:0000 " + std::string(127, 'L') + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(has_label_line_form(c.line), c.form);
  }
}

TEST(MapPieceStart, CutsTheMapIntoNearlyEqualStretches) {
  struct Case {
    std::uint64_t bytes;
    std::size_t pieces;
    std::vector<std::uint64_t> starts;
  };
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
      "1 A\n2 B\x1A"
      "3 C\n",
      "1 A\n\n2 B\n",
      std::string(130, '\n'),
      "00808000 " + std::string(117, 'L') + "\r\n" + "7E0010ab wTemp\n" + std::string(130, 'x'),
  };
  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    const std::vector<std::string> reference = reference_label_lines(map);
    for (const bool backwards : {false, true}) {
      MapReadStatus status = MapReadStatus::CannotRead;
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
    if (offset >= bytes.size()) return 0;
    if (offset >= bad) return -1;
    const std::size_t size =
        std::min({capacity, bytes.size() - static_cast<std::size_t>(offset), bad - static_cast<std::size_t>(offset)});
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
      for (const auto& [pieces, backwards] :
           {std::pair{2u, true}, std::pair{3u, false}, std::pair{7u, true}, std::pair{7u, false}}) {
        SCOPED_TRACE(::testing::Message() << "error from " << bad << " on, " << pieces << " pieces"
                                          << (backwards ? ", the last first" : "") << ", map " << map);
        LabelList joined;
        // What the symbol file written ahead would take: the pieces handed on.
        std::string handed_on;
        const auto take = [&handed_on](const LabelList& piece_lines) { handed_on += label_list_bytes(piece_lines); };
        const PieceLinesSink sink(take);
        const MapReadStatus status = read_map_in_pieces(
            [&faulty](std::uint64_t offset, char* into, std::size_t capacity) {
              return faulty.read(offset, into, capacity);
            },
            map.size(), pieces, joined, backwards ? PieceRunner(kLastFirst) : PieceRunner(kInOrder), 32, &sink);
        ASSERT_EQ(status, whole_status);
        if (status != MapReadStatus::Read) continue;
        ASSERT_EQ(joined.count(), whole.count());
        EXPECT_EQ(label_list_lines(joined), label_list_lines(whole));
        EXPECT_EQ(handed_on, label_list_bytes(whole));
      }
    }
  }
}

// A map delivered from any offset, which keeps the furthest offset a read reached and the bytes
// all its reads delivered.
struct CountedMap {
  const std::string& bytes;
  std::uint64_t furthest = 0;
  std::size_t delivered = 0;

  std::ptrdiff_t read(std::uint64_t offset, char* into, std::size_t capacity) {
    const std::size_t size = std::min(capacity, bytes.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes.data() + offset, size, into);
    furthest = std::max(furthest, offset + size);
    delivered += size;
    return static_cast<std::ptrdiff_t>(size);
  }
};

TEST(ReadMapInPieces, APieceNotBegunBehindTheEndOfTheListIsNotRead) {
  std::string map = "1 A\nSymbols\n";
  for (int i = 0; i < 1000; ++i) map += "00808000 Late_" + std::to_string(i) + "\n";
  CountedMap counted{map};
  LabelList list;
  const MapReadStatus status =
      read_map_in_pieces([&counted](std::uint64_t offset, char* into,
                                    std::size_t capacity) { return counted.read(offset, into, capacity); },
                         map.size(), 8, list, kInOrder, 32);
  EXPECT_EQ(status, MapReadStatus::Read);
  EXPECT_EQ(label_list_lines(list), std::vector<std::string>{"00:0001 A\n"});
  EXPECT_LT(counted.furthest, map_piece_start(map.size(), 8, 1));
}

TEST(ReadMapInPieces, APieceWithoutALineFeedReadsNoMoreThanItself) {
  // No line starts in a piece whose bytes hold no LF: read last piece first, so that none is
  // known to lie behind the end of the list yet, each reads its own bytes and one block at most.
  for (const char filler : {'\0', '\r', 'x'}) {
    SCOPED_TRACE(::testing::Message() << "a map of byte " << static_cast<int>(filler));
    const std::string map(4000, filler);
    constexpr std::size_t kPieces = 7;
    constexpr std::size_t kBlock = 32;
    CountedMap counted{map};
    LabelList list;
    const MapReadStatus status =
        read_map_in_pieces([&counted](std::uint64_t offset, char* into,
                                      std::size_t capacity) { return counted.read(offset, into, capacity); },
                           map.size(), kPieces, list, kLastFirst, kBlock);
    EXPECT_EQ(status, MapReadStatus::Read);
    EXPECT_FALSE(list.holds_label_line());
    EXPECT_LE(counted.delivered, map.size() + kPieces * (kBlock + 1));
  }
}

}  // namespace
}  // namespace kestrolm
