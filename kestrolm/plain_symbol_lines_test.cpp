#include "plain_symbol_lines_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/label_list_lines.h"
#include "testing/reference_map_reader.h"
#include "testing/test_random.h"

namespace kestrolm {
namespace {

TEST(PlainSymbolLines, BothLoopsTakeTheSameLinesAndWriteTheSameBytes) {
  if (chosen_plain_line_loop() == "words") {
    GTEST_SKIP() << "this processor's reader runs the word loop itself: there is no second loop to compare";
  }
  // Lines near every edge of what the loops take: labels ending anywhere up to the end of the
  // line buffer, CR LF at its very end, colons, underscores before and inside marker texts,
  // bytes below 21 and from 80 to FF, blanks and tabs before the label, digits of either case.
  TestRandom next(1220);
  const std::string label_bytes = "aZ9_:BES\x80\xFF!~\x01 \t\r";
  const std::string markers[] = {"_BEG_", "_END_", "_START", "_BE", "_ST"};
  for (int round = 0; round < 4000; ++round) {
    std::string raw;
    while (raw.size() < 1200) {
      for (int digit = 0; digit < 8; ++digit) raw += "0123456789abcdefABCDEFx"[next(next(300) == 0 ? 23 : 22)];
      raw += std::string(1 + next(3) * next(2), "\t "[next(2)]);
      const std::size_t length = next(8) == 0 ? 95 + next(30) : 1 + next(40);
      std::string label;
      while (label.size() < length) {
        // Mostly plain label bytes, so that runs of many plain lines form.
        if (next(200) == 0) {
          label += markers[next(std::size(markers))];
        } else {
          label += next(40) == 0 ? label_bytes[next(static_cast<std::uint32_t>(label_bytes.size()))] : 'L';
        }
      }
      raw += label.substr(0, length);
      raw += next(5) == 0 ? "\r\n" : "\n";
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    LabelList by_words;
    LabelList chosen;
    const std::size_t words_took = take_plain_symbol_lines_by_words(raw, by_words);
    const std::size_t chosen_took = take_plain_symbol_lines(raw, chosen);
    ASSERT_EQ(chosen_took, words_took);
    ASSERT_EQ(chosen.count(), by_words.count());
    ASSERT_EQ(label_list_bytes(chosen), label_list_bytes(by_words));
  }
}

TEST(PlainSymbolLines, BothLoopsMakeWhatTheRulesMakeOfEveryByteWhereADigitOrTheLabelsEndMayBe) {
  // Every byte value at every address digit and at the separator after them, and as the last
  // byte of the label before an LF or a CR LF, inside a run of plain lines: what a loop takes
  // must be exactly what the rules make of those lines, so a byte it took for a hex digit or a
  // separator that the rules do not (a colon, G, a NUL, a Ctrl-Z, an LF), or a byte below a
  // blank that it took for the label's end where the rules keep it in the label (01 to 08, 0E
  // to 1F), shows. Each build runs both loops, the big-endian one on s390x.
  std::string before;
  for (int i = 0; i < 3; ++i) before += "00808000 Before_" + std::to_string(i) + "\n";
  std::string after;
  for (int i = 0; i < 20; ++i) after += "00808000 After_" + std::to_string(i) + "\n";
  struct Place {
    std::string line;
    std::size_t at;
  };
  std::vector<Place> places;
  for (std::size_t at = 0; at <= kAddressFieldWidth; ++at) places.push_back({"0A8b8000 Label\n", at});
  places.push_back({"0A8b8000 Label\n", 13});
  places.push_back({"0A8b8000 Label\r\n", 13});
  for (const Place& place : places) {
    const std::size_t at = place.at;
    for (int value = 0; value < 256; ++value) {
      std::string line = place.line;
      line[at] = static_cast<char>(value);
      const std::string raw = before + line + after;
      for (const bool words : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << at << " of " << place.line
                                          << (words ? ", word loop" : ", chosen loop"));
        LabelList list;
        const std::size_t took =
            words ? take_plain_symbol_lines_by_words(raw, list) : take_plain_symbol_lines(raw, list);
        ASSERT_LE(took, raw.size());
        ASSERT_TRUE(took == 0 || raw[took - 1] == '\n');
        EXPECT_GE(took, before.size());
        EXPECT_EQ(label_list_lines(list), reference_label_lines(std::string_view(raw).substr(0, took)));
      }
    }
  }
}

TEST(PlainSymbolLines, LookAtNoByteBeyondTheLineBuffer) {
  // Lines of exactly a line buffer's bytes, in memory of exactly that size, whose last byte
  // would make a loop look further: an underscore (which could begin a marker text) or a CR
  // (which could begin a line end). Neither is a plain line.
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"underscore last, one blank", "00808000 " + std::string(118, 'L') + "_"},
      {"underscore last, two tabs", "00808000\t\t" + std::string(117, 'L') + "_"},
      {"CR last", "00808000 " + std::string(118, 'L') + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.line.size(), kMapLineBuffer);
    const auto bytes = std::make_unique<char[]>(kMapLineBuffer);  // no byte after the line
    std::copy(c.line.begin(), c.line.end(), bytes.get());
    LabelList by_words;
    LabelList chosen;
    EXPECT_EQ(take_plain_symbol_lines_by_words({bytes.get(), kMapLineBuffer}, by_words), 0u);
    EXPECT_EQ(take_plain_symbol_lines({bytes.get(), kMapLineBuffer}, chosen), 0u);
  }
}

}  // namespace
}  // namespace kestrolm
