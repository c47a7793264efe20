// Twin: vandrisk/platform/wide_text_test.cpp, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#include "wide_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kestrolm {
namespace {

// The UTF-16 and UTF-8 of names as Windows may give them, both ways.
struct Case {
  const char* name;
  std::u16string wide;
  std::string utf8;
};
const Case kNames[] = {
    {"ASCII with a blank", u"my game.map", "my game.map"},
    {"Japanese", u"\u30B2\u30FC\u30E0.map", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.map"},
    {"Cyrillic with a blank", u"\u0438\u0433\u0440\u0430 1.sym", "\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0 1.sym"},
    {"two-byte edges", u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
    {"three-byte edges", u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
    {"an emoji: a surrogate pair", u"\U0001F3AE.map", "\xF0\x9F\x8E\xAE.map"},
    {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    // Unpaired surrogates, which Windows names may hold, keep their own three bytes.
    {"a lone high surrogate", std::u16string(1, char16_t{0xD800}) + u"x", "\xED\xA0\x80x"},
    {"a lone low surrogate", std::u16string(1, char16_t{0xDFFF}), "\xED\xBF\xBF"},
    {"a low surrogate before a high one", std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
     "\xED\xB0\x80\xED\xA0\x80"},
    {"empty", u"", ""},
};

TEST(WideText, TurnsNamesIntoUtf8AndBackExactly) {
  for (const Case& name : kNames) {
    SCOPED_TRACE(name.name);
    // put_utf8 is given no capacity, so a caller relies on utf8_size for the room. The emoji row
    // needs 8 bytes: four for the surrogate pair and four for ".map".
    EXPECT_EQ(utf8_size(std::u16string_view(name.wide)), name.utf8.size());
    std::string utf8(name.utf8.size(), '?');
    // The result points just past the last byte written, and no NUL is counted in it.
    EXPECT_EQ(put_utf8(std::u16string_view(name.wide), utf8.data()), utf8.data() + utf8.size());
    EXPECT_EQ(utf8, name.utf8);
    std::array<char16_t, 16> wide;
    // With no zeros in the buffer beforehand, the string read back below ends in the right place
    // only if put_utf16 wrote the NUL itself.
    wide.fill(u'?');
    ASSERT_TRUE(put_utf16(std::string_view(name.utf8), std::span<char16_t>(wide)));
    EXPECT_EQ(std::u16string(wide.data()), name.wide);
  }
}

TEST(WideText, RefusesWhatNoNameGivesOrWhatDoesNotFit) {
  const struct {
    const char* name;
    std::string utf8;
    // The units offered to put_utf16, the NUL's included. "ab" and a surrogate pair fill all 4,
    // which leaves none for the NUL.
    std::size_t units;
  } cases[] = {
      {"a continuation byte first", "\x80", 8},
      {"an overlong two-byte form", "\xC0\xAF", 8},
      {"an overlong three-byte form", "\xE0\x80\xAF", 8},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", 8},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 8},
      {"a sequence cut short", "ab\xE3\x82", 8},
      {"a sequence broken by ASCII", "\xE3\x82x", 8},
      {"no room for the NUL", "abcd", 4},
      {"no room for a surrogate pair", "ab\xF0\x9F\x8E\xAE", 4},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The malformed rows are offered all 8 units, more than their four bytes at most can need, so
    // it is their bytes that get them refused and not the room.
    std::array<char16_t, 8> wide{};
    EXPECT_FALSE(put_utf16(std::string_view(row.utf8), std::span<char16_t>(wide.data(), row.units)));
  }
  // Four letters and the NUL fill this exactly; the row with the same text and 4 units is refused,
  // so the two fix the limit from both sides.
  std::array<char16_t, 5> exact{};
  EXPECT_TRUE(put_utf16(std::string_view("abcd"), std::span<char16_t>(exact)));
}

TEST(WideText, GivesTheLongFormOfAFullPath) {
  const struct {
    const char* name;
    std::u16string full;
    std::u16string long_form;
  } cases[] = {
      {"a drive path", u"C:\\Games\\game.map", u"\\\\?\\C:\\Games\\game.map"},
      {"a network path", u"\\\\server\\share\\game.map", u"\\\\?\\UNC\\server\\share\\game.map"},
      {"already in the long form", u"\\\\?\\C:\\game.map", u"\\\\?\\C:\\game.map"},
      {"a network path in the long form", u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\x"},
      {"a device path", u"\\\\.\\COM1", u"\\\\.\\COM1"},
      {"a name in any script", u"D:\\\u30B2\u30FC\u30E0", u"\\\\?\\D:\\\u30B2\u30FC\u30E0"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::array<char16_t, 40> out;
    out.fill(u'?');
    ASSERT_TRUE(put_long_path_form(std::u16string_view(row.full), std::span<char16_t>(out)));
    EXPECT_EQ(std::u16string(out.data()), row.long_form);
  }
  // The form and its NUL must fit: \\?\C:\x takes 8 units, and its NUL a ninth.
  std::array<char16_t, 9> exact{};
  EXPECT_TRUE(put_long_path_form(std::u16string_view(u"C:\\x"), std::span<char16_t>(exact)));
  EXPECT_FALSE(put_long_path_form(std::u16string_view(u"C:\\x"), std::span<char16_t>(exact.data(), 8)));
  // The room is measured on the result, not the input: these 5 units become \\?\UNC\s\x, 11 units
  // and a NUL.
  EXPECT_FALSE(put_long_path_form(std::u16string_view(u"\\\\s\\x"), std::span<char16_t>(exact.data(), 8)));
}

TEST(WideText, GivesTheArgumentsAsACProgramHasThem) {
  // The empty argument must keep its place, or the one after it would move down.
  const char16_t* argv[] = {u"Kestrolm.exe", u"\u30B2\u30FC\u30E0.map", u"", u"\U0001F3AE.sym"};
  const Utf8Arguments arguments = utf8_arguments(4, argv);
  ASSERT_TRUE(arguments.pointers);
  EXPECT_STREQ(arguments.pointers[0], "Kestrolm.exe");
  EXPECT_STREQ(arguments.pointers[1], "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.map");
  EXPECT_STREQ(arguments.pointers[2], "");
  EXPECT_STREQ(arguments.pointers[3], "\xF0\x9F\x8E\xAE.sym");
  // The array passed in has no null entry after its four arguments, so utf8_arguments adds this
  // one itself.
  EXPECT_EQ(arguments.pointers[4], nullptr);
}

}  // namespace
}  // namespace kestrolm
