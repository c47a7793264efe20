// Twin: kestrolm/platform/beside_name_test.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#include "beside_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <set>
#include <string>

namespace vandrisk {
namespace {

constexpr std::size_t kRoom = 32;
constexpr std::size_t kAdded = kBesideSuffix.size() + kUniqueLetters;

// The new file's name in the platform's characters, its letters put in from seed 1.
template <typename Char>
std::basic_string<Char> beside_name(std::basic_string_view<Char> folder, std::basic_string_view<Char> name,
                                    std::size_t longest_name, std::span<Char> room) {
  Char* const letters = put_beside_name(folder, name, longest_name, room);
  if (letters == nullptr) return {};
  put_unique_letters(letters, 1, 0);
  return std::basic_string<Char>(room.data());
}

// The longest folder and name that fit take the room whole, its NUL last; one more character
// does not fit, and nothing is written past the room.
template <typename Char>
void check_room_edges() {
  const std::size_t longest = kRoom - kAdded - 1;
  struct Case {
    std::size_t folder_size;
    std::size_t name_size;
    bool fits;
  };
  for (const Case& edge : {Case{0, 0, true}, Case{0, longest, true}, Case{0, longest + 1, false},
                           Case{4, longest - 4, true}, Case{4, longest - 3, false}}) {
    SCOPED_TRACE(testing::Message() << edge.folder_size << " + " << edge.name_size);
    const std::basic_string<Char> folder(edge.folder_size, Char{'f'});
    const std::basic_string<Char> name(edge.name_size, Char{'n'});
    std::array<Char, kRoom + 1> beside;
    beside.fill(Char{'#'});
    const std::basic_string<Char> made =
        beside_name<Char>(folder, name, kLongestNameUnits, std::span<Char>(beside.data(), kRoom));
    EXPECT_EQ(beside[kRoom], Char{'#'});
    ASSERT_EQ(!made.empty(), edge.fits);
    if (!edge.fits) continue;
    ASSERT_EQ(made.size(), edge.folder_size + edge.name_size + kAdded);
    EXPECT_EQ(made.substr(0, made.size() - kUniqueLetters),
              folder + name + std::basic_string<Char>(kBesideSuffix.begin(), kBesideSuffix.end()));
  }
}

TEST(BesideName, FillsItsRoomAndNoMore) {
  check_room_edges<char>();
  check_room_edges<wchar_t>();
}

// A name whose new file's name would pass the longest a folder takes is cut so that it takes
// exactly that, never in the middle of a character; the folder is never cut.
TEST(BesideName, ShortensALongNameToTheLongestTheFolderTakes) {
  const std::size_t room_for_name = kLongestNameUnits - kAdded;
  const std::string two_bytes = "\xC3\xA9";           // é
  const std::string four_bytes = "\xF0\x9F\x8E\xAE";  // an emoji
  struct Case {
    const char* what;
    std::string name;
    std::size_t kept;  // how much of the name stands before the suffix
  };
  // clang-format off
  const Case cases[] = {
      {"fits as it is", std::string(room_for_name, 'n'), room_for_name},
      {"one byte too long", std::string(room_for_name + 1, 'n'), room_for_name},
      {"the longest name there is", std::string(kLongestNameUnits, 'n'), room_for_name},
      {"a two-byte character across the cut", std::string(room_for_name - 1, 'n') + two_bytes, room_for_name - 1},
      {"a two-byte character just before it", std::string(room_for_name - 2, 'n') + two_bytes + "n", room_for_name},
      {"a four-byte character across the cut", std::string(room_for_name - 2, 'n') + four_bytes, room_for_name - 2},
      {"no character start at all", std::string(kLongestNameUnits, '\x80'), room_for_name},
  };
  // clang-format on
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    std::array<char, 4096> room;
    const std::string made = beside_name<char>("folder/", row.name, kLongestNameUnits, std::span<char>(room));
    ASSERT_EQ(made.size(), std::string("folder/").size() + row.kept + kAdded);
    EXPECT_EQ(made.substr(0, 7 + row.kept), "folder/" + row.name.substr(0, row.kept));
    EXPECT_LE(made.size() - 7, kLongestNameUnits);
  }
  // UTF-16: a pair of surrogates is one character.
  std::array<wchar_t, 4096> room;
  const std::wstring name = std::wstring(room_for_name - 1, L'n') + L"\xD83C\xDFAE";
  const std::wstring made = beside_name<wchar_t>(L"", name, kLongestNameUnits, std::span<wchar_t>(room));
  EXPECT_EQ(made.substr(0, room_for_name), std::wstring(room_for_name - 1, L'n') + L".");
  // A folder that takes no name longer than the suffix and letters takes no new file at all; one
  // more unit keeps a character of the name.
  std::array<char, 64> small;
  EXPECT_EQ(beside_name<char>("", "name", kAdded, std::span<char>(small)), "");
  EXPECT_EQ(beside_name<char>("", "name", kAdded + 1, std::span<char>(small)).substr(0, 2), "n.");
}

// Each of a run's tries names another file, in letters that every file system takes.
TEST(BesideName, EachTryNamesAnotherFile) {
  for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{0x123456789ABCDEF}}) {
    std::set<std::string> names;
    for (int attempt = 0; attempt < kMostBesideNames; ++attempt) {
      std::string letters(kUniqueLetters, '?');
      put_unique_letters(letters.data(), seed, attempt);
      for (const char letter : letters) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(letter))) << letters;
      names.insert(letters);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kMostBesideNames));
  }
}

}  // namespace
}  // namespace vandrisk
