#include "map_line_rules.h"

#include <gtest/gtest.h>

#include <string>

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
      {"0x00808000 Reset", 2, 0x00808000, "Reset"},  // the prefix does not count
      {"0X1f Up", 2, 0x1F, "Up"},
      {"123456789 Foo", 2, 0x12345678, "9"},  // a ninth digit begins the label
      {"+12345678 X", 2, 0x01234567, "8"},    // the sign counts toward eight
      {"-1 Neg", 2, 0xFFFFFFFF, "Neg"},
      {"-0x10 Back", 2, 0xFFFFFFF0, "Back"},
      {"8000Reset", 2, 0x8000, "Reset"},   // no separator needed
      {"Face value", 2, 0xFACE, "value"},  // hex letters read as a number
      {"00808000 Reset ; note", 2, 0x00808000, "Reset"},
      {"00808000\rReset", 2, 0x00808000, "Reset"},        // CR separates like a blank
      {"\v\f 10 \x80\xFFname", 2, 0x10, "\x80\xFFname"},  // bytes 80-FF are label bytes
      {"1 %s\\x", 2, 1, "%s\\x"},
      {"00808000", 1, 0x00808000, ""},
      {"00808000 \t ", 1, 0x00808000, ""},
      {"", 0, 0, ""},
      {" \t ", 0, 0, ""},
      {"Symbols", 0, 0, ""},
      {"0xZ Bad", 0, 0, ""},  // a prefix with no digit after it
      {"0x", 0, 0, ""},
      {"+ 5 Sign", 0, 0, ""},  // a lone sign
      {"-", 0, 0, ""},
      {"0 x", 2, 0, "x"},           // no prefix: the x is the label
      {"1x10 Label", 2, 1, "x10"},  // only 0x or 0X is a prefix: the x begins the label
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

TEST(ClassifyMapLine, AppliesColonScanMarkerTestsInOrder) {
  struct Case {
    std::string line;
    MapLineKind kind;
  };
  const Case cases[] = {
      {"00808000 Reset", MapLineKind::Symbol},
      {"00808000 Reset ; see: notes", MapLineKind::Colon},
      {" Name: Value", MapLineKind::Colon},  // a colon line never ends the list
      {"Symbols", MapLineKind::EndOfList},
      {"", MapLineKind::EndOfList},
      {"_BEG_CODE", MapLineKind::EndOfList},  // the scan comes before the marker test
      {"00808000 _BEG_BANK0", MapLineKind::Marker},
      {"00808000 _END_BANK0", MapLineKind::Marker},
      {"00808000 Init_STARTUP", MapLineKind::Marker},
      {"00808000 Reset ; _END_ of code", MapLineKind::Marker},  // the rest counts too
      {"00808000 _start", MapLineKind::Symbol},                 // markers are case-sensitive
      {"00808000 _BEG", MapLineKind::Symbol},
      {"00808000 __END", MapLineKind::Symbol},
      {"00808000 _ENDS_", MapLineKind::Symbol},
      {"00808000", MapLineKind::AddressOnly},
      {"00808000 _BEG_", MapLineKind::Marker},
      {"00808000 Reset\0: hidden"s, MapLineKind::Symbol},  // a NUL hides the rest
      {"00808000 \0Reset"s, MapLineKind::AddressOnly},
      {"\0 00808000 Reset"s, MapLineKind::EndOfList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_map_line(c.line).kind, c.kind);
  }
}

TEST(NextMapLine, TakesLinesOfAtMost127CharactersCrLfAsLf) {
  struct Case {
    std::string name;
    std::string raw;
    bool at_end;
    std::size_t consumed;
    std::string line;
  };
  const std::string x126(126, 'x');
  const Case cases[] = {
      {"LF line", "1 A\n2 B\n", false, 4, "1 A"},
      {"CR LF line", "1 A\r\n2 B\n", false, 5, "1 A"},
      {"lone CR is a character", "1 A\r2 B\n", false, 8, "1 A\r2 B"},
      {"126 characters and LF", x126 + "\n", false, 127, x126},
      {"126 characters and CR LF", x126 + "\r\n", false, 128, x126},
      {"127 characters: a piece", x126 + "y\n", false, 127, x126 + "y"},
      {"last line without LF, at the end", "1 A", true, 3, "1 A"},
      {"last line without LF, more to come", "1 A", false, 0, ""},
      {"nothing at the end", "", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MapLineSplit split = next_map_line(c.raw, c.at_end);
    EXPECT_EQ(split.consumed, c.consumed);
    EXPECT_EQ(split.line, c.line);
  }
}

}  // namespace
}  // namespace kestrolm
