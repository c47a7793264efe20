#include "map_reader.h"
#include "reference_map_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrolm {
namespace {

using namespace std::string_literals;

TEST(ScanMapLine, ReadsAddressAndLabelLikeHexFormat) {
  struct Case {
    std::string line;
    int count;
    std::uint32_t address;
    std::string label;
  };
  const Case cases[] = {
      {"00808000 Reset", 2, 0x00808000, "Reset"},
      {"  7e0010\twTemp", 2, 0x007E0010, "wTemp"},
      {"12345678 Foo", 2, 0x12345678, "Foo"},
      {"0x00808000 Reset", 2, 0x00808000, "Reset"},     // the prefix does not count
      {"0X1f Up", 2, 0x1F, "Up"},
      {"123456789 Foo", 2, 0x12345678, "9"},            // a ninth digit begins the label
      {"+12345678 X", 2, 0x01234567, "8"},              // the sign counts toward eight
      {"-1 Neg", 2, 0xFFFFFFFF, "Neg"},
      {"-0x10 Back", 2, 0xFFFFFFF0, "Back"},
      {"8000Reset", 2, 0x8000, "Reset"},                // no separator needed
      {"Face value", 2, 0xFACE, "value"},               // hex letters read as a number
      {"00808000 Reset ; note", 2, 0x00808000, "Reset"},
      {"00808000\rReset", 2, 0x00808000, "Reset"},      // CR separates like a blank
      {"\v\f 10 \x80\xFFname", 2, 0x10, "\x80\xFFname"},  // bytes 80-FF are label bytes
      {"1 %s\\x", 2, 1, "%s\\x"},
      {"00808000", 1, 0x00808000, ""},
      {"00808000 \t ", 1, 0x00808000, ""},
      {"", 0, 0, ""},
      {" \t ", 0, 0, ""},
      {"Symbols", 0, 0, ""},
      {"0xZ Bad", 0, 0, ""},                            // a prefix with no digit after it
      {"0x", 0, 0, ""},
      {"+ 5 Sign", 0, 0, ""},                           // a lone sign
      {"-", 0, 0, ""},
      {"0 x", 2, 0, "x"},                               // no prefix: the x is the label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const MapLineScan scan = scan_map_line(c.line);
    EXPECT_EQ(scan.count, c.count);
    if (c.count >= 1) {
      EXPECT_EQ(scan.address, c.address);
    }
    if (c.count == 2) {
      EXPECT_EQ(scan.label, c.label);
    }
  }
}

TEST(FormatLabelLine, GivesBankColonOffsetBlankLabelLineFeed) {
  struct Case {
    std::uint32_t address;
    std::string label;
    std::string line;
  };
  const Case cases[] = {
      {0x00808000, "Reset", "80:8000 Reset\n"},
      {0x00000000, "Zero", "00:0000 Zero\n"},
      {0x0000FFFF, "Top", "00:FFFF Top\n"},
      {0x0001FFFF, "Wrap", "01:FFFF Wrap\n"},
      {0x01234567, "8", "123:4567 8\n"},
      {0x12345678, "Foo", "1234:5678 Foo\n"},
      {0xFFFFFFFF, "Neg", "FFFF:FFFF Neg\n"},
      {0x00ABCDEF, "%d%s", "AB:CDEF %d%s\n"},
      {0x10, std::string(126, 'L'), "00:0010 " + std::string(126, 'L') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_label_line(c.address, c.label), c.line);
  }
}

TEST(ClassifyMapLine, AppliesColonScanMarkerTestsInOrder) {
  struct Case {
    std::string line;
    MapLineKind kind;
  };
  const Case cases[] = {
      {"00808000 Reset", MapLineKind::Symbol},
      {"00808000 Reset ; see: notes", MapLineKind::Colon},
      {" Name: Value", MapLineKind::Colon},            // a colon line never ends the list
      {"Symbols", MapLineKind::EndOfList},
      {"", MapLineKind::EndOfList},
      {"_BEG_CODE", MapLineKind::EndOfList},            // the scan comes before the marker test
      {"00808000 _BEG_BANK0", MapLineKind::Marker},
      {"00808000 _END_BANK0", MapLineKind::Marker},
      {"00808000 Init_STARTUP", MapLineKind::Marker},
      {"00808000 Reset ; _END_ of code", MapLineKind::Marker},  // the rest counts too
      {"00808000 _start", MapLineKind::Symbol},         // markers are case-sensitive
      {"00808000 _BEG", MapLineKind::Symbol},
      {"00808000 __END", MapLineKind::Symbol},
      {"00808000 _ENDS_", MapLineKind::Symbol},
      {"00808000", MapLineKind::AddressOnly},
      {"00808000 _BEG_", MapLineKind::Marker},
      {"00808000 Reset\0: hidden"s, MapLineKind::Symbol},   // a NUL hides the rest
      {"00808000 \0Reset"s, MapLineKind::AddressOnly},
      {"\0 00808000 Reset"s, MapLineKind::EndOfList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_map_line(c.line).kind, c.kind);
  }
}

// The label lines of `map`, fed in pieces of `piece` bytes through blocks of `block` bytes.
std::string convert(const std::string& map, std::size_t piece, std::size_t block) {
  MapReadStatus status = MapReadStatus::CannotRead;
  std::string lines;
  for (const std::string& line : read_label_lines(map, piece, block, status)) lines += line;
  EXPECT_EQ(status, MapReadStatus::Read);
  return lines;
}

TEST(ReadMapStream, AppliesLineRulesWhateverTheBlockBoundaries) {
  const std::string label126(126, 'L');
  const std::string piece127 = "1" + label126;  // exactly 127 characters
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
      {"Ctrl-Z cuts a line", "1 AB\x1A" "CD\n", "00:0001 AB\n"},
      {"Ctrl-Z first", "\x1A" "1 A\n", ""},
      {"Ctrl-Z between CR and LF", "1 A\r\x1A\n2 B\n", "00:0001 A\n"},
      {"NUL hides a colon", "1 A\0:x\n2 B\n"s, "00:0001 A\n00:0002 B\n"},
      {"127 characters then LF alone ends the list", piece127 + "\n2 B\n", "00:0001 " + label126 + "\n"},
      {"127 characters then CR LF alone ends the list", piece127 + "\r\n2 B\n", "00:0001 " + label126 + "\n"},
      {"126 characters and CR LF fit one line", piece127.substr(0, 126) + "\r\n2 B\n",
       "00:0001 " + label126.substr(0, 125) + "\n00:0002 B\n"},
      {"200-character line: second piece a symbol", "1 " + std::string(125, 'x') + "2 " + std::string(70, 'y') + "\n3 C\n",
       "00:0001 " + std::string(125, 'x') + "\n00:0002 " + std::string(70, 'y') + "\n00:0003 C\n"},
      {"200-character line: second piece ends the list", "1 " + std::string(197, 'x') + "\n3 C\n",
       "00:0001 " + std::string(125, 'x') + "\n"},
      {"CR as the 127th character", "1 " + std::string(124, 'x') + "\r" + "5 Z\n",
       "00:0001 " + std::string(124, 'x') + "\n00:0005 Z\n"},
      {"bytes 80-FF kept", "10 \x80\xC3\xA9\xFF\n", "00:0010 \x80\xC3\xA9\xFF\n"},
      {"usual line filling the buffer with CR LF", "00808000 " + std::string(117, 'L') + "\r\n2 B\n" + std::string(200, '\n'),
       "80:8000 " + std::string(117, 'L') + "\n00:0002 B\n"},
      {"usual line one character too long", "00808000 " + std::string(118, 'L') + "\r\n2 B\n" + std::string(200, '\n'),
       "80:8000 " + std::string(118, 'L') + "\n"},
      {"usual lines, bank above FF and lower case", "7E0010ab wTemp\n12345678 X\n00abcdef lower\n" + std::string(130, '\n'),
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

TEST(ReadMapStream, ReadErrorIsNotTheEndOfTheInput) {
  int calls = 0;
  LabelList list;
  const MapReadStatus status = read_map_stream(
      [&](char* into, std::size_t) -> std::ptrdiff_t {
        if (++calls > 1) return -1;
        std::copy_n("1 A\n", 4, into);
        return 4;
      },
      list, 64);
  EXPECT_EQ(status, MapReadStatus::CannotRead);
}

TEST(ReadMapStream, NothingIsReadAfterTheEndOfTheList) {
  int calls = 0;
  LabelList list;
  const MapReadStatus status = read_map_stream(
      [&](char* into, std::size_t) -> std::ptrdiff_t {
        if (++calls > 1) return -1;  // a later read would fail the run
        std::copy_n("1 A\nSymbols\n", 12, into);
        return 12;
      },
      list, 64);
  EXPECT_EQ(status, MapReadStatus::Read);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.line(0), "00:0001 A\n");
}

TEST(ReadMapStream, AgreesWithTheByteAtATimeReferenceOnRandomMaps) {
  // Maps built from the pieces that matter: line ends, Ctrl-Z, NUL, colons, markers, signs,
  // prefixes, hex runs longer than eight, long lines, and many plain symbol lines, which the
  // reader takes by a quicker way of its own.
  const std::string_view parts[] = {"\n", "\r\n", "\r", " ", "\t", "\v", "\x1A", std::string_view("\0", 1),
                                    ":", "_BEG_", "_END_", "_START", "_", "+", "-", "0x", "0X",
                                    "00808000", "123456789", "7e", "Face", "Reset", "\x80\xFF", "%s",
                                    "00808000 Reset\n", "0080FFFF\tLoop_1\r\n", "7E0010AB  w_END\n",
                                    "00808000 Reset_START\n", "FFFFFFFF \x01\x7F\x80\n", "12345678 a:b\n",
                                    "00abcdef lower\n", "0a0B0c0D Mixed\n", "0x808000 Pre\n", "00808000 _B_E_S\n"};
  std::uint32_t state = 2026;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string map;
    const std::uint32_t count = next(120);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (next(40) == 0) map += std::string(next(300), "xA1 "[next(4)]);
      map += parts[next(std::size(parts))];
    }
    const std::size_t piece = 1 + next(200);
    const std::size_t block = 1 + next(300);
    const std::size_t pieces = 2 + next(7);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", reads of " << piece << ", blocks of " << block
                                      << ", " << pieces << " pieces");
    EXPECT_EQ(check_map_reader(map, piece, block, pieces), "");
  }
}

TEST(LabelLineForm, AcceptsOnlyLabelLines) {
  struct Case {
    std::string line;
    bool form;
  };
  const Case cases[] = {
      {"80:8000 Reset\n", true},     {"1234:5678 X\n", true},   {"123:4567 8\n", true},
      {"8:8000 Reset\n", false},     {"12345:8000 A\n", false}, {"80:800 Reset\n", false},
      {"80:8000  Reset\n", false},   {"80:8000 Reset", false},  {"80:8000 \n", false},
      {"7e:0010 wTemp\n", false},    {"80:8000 Re set\n", false},
      {"00:0000 " + std::string(126, 'L') + "\n", true},
      {"00:0000 " + std::string(127, 'L') + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(has_label_line_form(c.line), c.form);
  }
}

}  // namespace
}  // namespace kestrolm
