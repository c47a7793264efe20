/*
 * Checks the label line format and the storage of LabelList from outside. Lines go in ending in
 * LF, and the helpers read them back either as the stored CR LF bytes or as LF lines. The storage
 * tests compare these with text built separately.
 */
#include "label_list.h"
#include "testing/label_list_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrolm {
namespace {

TEST(FormatLabelLine, GivesBankColonOffsetBlankLabelCrLf) {
  struct Case {
    std::uint32_t address;
    std::string label;
    std::string line;
  };
  // "%02X" is a minimum width, so bank 0x0123 prints as three digits and 0x1234 as four.
  const Case cases[] = {
      {0x00808000, "Reset", "80:8000 Reset\r\n"},
      {0x00000000, "Zero", "00:0000 Zero\r\n"},
      {0x0000FFFF, "Top", "00:FFFF Top\r\n"},
      {0x0001FFFF, "Wrap", "01:FFFF Wrap\r\n"},
      {0x01234567, "8", "123:4567 8\r\n"},
      {0x12345678, "Foo", "1234:5678 Foo\r\n"},
      {0xFFFFFFFF, "Neg", "FFFF:FFFF Neg\r\n"},
      {0x00ABCDEF, "%d%s", "AB:CDEF %d%s\r\n"},
      {0x10, std::string(126, 'L'), "00:0010 " + std::string(126, 'L') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Sized for the longest bank, then cut at the returned end: "Zero" at address 0 gets 10 + 4 +
    // 2 = 16 bytes and uses 14.
    std::string line(kLabelTextFieldChars + c.label.size() + kSymbolFileLineEnd.size(), '\0');
    line.resize(static_cast<std::size_t>(format_label_line(c.address, c.label, line.data()) - line.data()));
    EXPECT_EQ(line, c.line);
  }
}

TEST(LabelList, KeepsEveryLineInOrderAcrossStorageChunks) {
  LabelList list;
  std::vector<std::string> lines{std::string(kHeaderLine)};
  ASSERT_TRUE(list.append(kHeaderLine));
  // Enough lines of varying length to fill several chunks, each chunk ending at a line end.
  for (int i = 0; i < 40000; ++i) {
    std::string line = std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i % 130), 'x') + "\n";
    ASSERT_TRUE(list.append(line));
    lines.push_back(line);
  }
  ASSERT_EQ(list.count(), lines.size());
  // With a single chunk, the checks at chunk boundaries below would prove nothing.
  ASSERT_GT(list.chunk_count(), 1u);
  std::string file;
  for (const std::string& line : lines) file += line.substr(0, line.size() - 1) + "\r\n";
  for (std::size_t i = 0; i < list.chunk_count(); ++i) EXPECT_TRUE(list.chunk(i).ends_with("\r\n"));
  EXPECT_EQ(label_list_bytes(list), file);
  EXPECT_EQ(label_list_lines(list), lines);
}

TEST(LabelList, TakesLinesOfAnotherListWithTheMemoryTheyLieIn) {
  // Both lists are told of megabytes to come, so each may carve huge chunks from an arena of its
  // own; the taken lines must outlive the list they came from.
  LabelList list;
  ASSERT_TRUE(list.append(kHeaderLine));
  // The header is already stored here, so the list has a chunk made before its arena and hint.
  list.reserve_arena(3 * 1024 * 1024);
  list.plan_chunks(3 * 1024 * 1024);
  std::string expected = "[labels]\r\n";
  {
    // The inner scope destroys `other` before the lines are compared, so chunks still tied to its
    // arena would be read after their release.
    LabelList other;
    other.reserve_arena(5 * 1024 * 1024);
    other.plan_chunks(5 * 1024 * 1024);
    for (int i = 0; i < 200000; ++i) {
      // The remainder keeps the offset at four digits, 1000 to 9999.
      const std::string line = "80:" + std::to_string(1000 + i % 9000) + " Label_" + std::to_string(i) + "\n";
      ASSERT_TRUE(other.append(line));
      expected += line.substr(0, line.size() - 1) + "\r\n";
    }
    ASSERT_TRUE(list.take_lines_of(other));
    EXPECT_EQ(other.count(), 0u);
    EXPECT_EQ(other.chunk_count(), 0u);
  }
  ASSERT_EQ(list.count(), 200001u);
  // Compared as a bool, so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(label_list_bytes(list) == expected);
  // The header takes index 0, so index 123457 is i = 123456: 123456 % 9000 = 6456, giving "80:7456
  // Label_123456".
  EXPECT_EQ(label_list_lines(list)[123457], "80:" + std::to_string(1000 + 123456 % 9000) + " Label_123456\n");
}

TEST(LabelList, StoresACopy) {
  LabelList list;
  std::string line = "80:8000 Reset\n";
  ASSERT_TRUE(list.append(line));
  // A list that kept only a view of the string would now give "90:8000 Reset".
  line[0] = '9';
  EXPECT_EQ(label_list_lines(list), std::vector<std::string>{"80:8000 Reset\n"});
}

TEST(LabelList, HoldsTheSymbolFileBytes) {
  struct Case {
    std::vector<std::string> lines;
    std::string file;
  };
  // An empty list gives no bytes, not even a header; repeated lines are both kept, and percent
  // signs and bytes above 7F pass unchanged.
  const Case cases[] = {
      {{}, ""},
      {{"[labels]\n"}, "[labels]\r\n"},
      {{"[labels]\n", "80:8000 Reset\n", "81:8000 MainLoop\n"}, "[labels]\r\n80:8000 Reset\r\n81:8000 MainLoop\r\n"},
      {{"00:0000 %s\\%%\x80\xFF\n", "00:0000 %s\\%%\x80\xFF\n"},
       "00:0000 %s\\%%\x80\xFF\r\n00:0000 %s\\%%\x80\xFF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LabelList list;
    for (const std::string& line : c.lines) ASSERT_TRUE(list.append(line));
    EXPECT_EQ(label_list_bytes(list), c.file);
  }
}

}  // namespace
}  // namespace kestrolm
