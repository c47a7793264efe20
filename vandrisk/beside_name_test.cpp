// Twin: kestrolm/beside_name_test.cpp, the same file for Kestrolm, kept in step by e2e/twins_test.py.
#include "beside_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <set>
#include <string>

namespace vandrisk {
namespace {

constexpr std::size_t kRoom = 32;

// The longest name that fits takes the room whole, its NUL last; one more character does not fit.
template <typename Char>
void check_room_edges() {
  const std::size_t longest = kRoom - kBesideSuffix.size() - kUniqueLetters - 1;
  struct Case {
    std::size_t name_size;
    bool fits;
  };
  for (const Case& edge : {Case{0, true}, Case{longest, true}, Case{longest + 1, false}}) {
    SCOPED_TRACE(edge.name_size);
    const std::basic_string<Char> name(edge.name_size, Char{'n'});
    std::array<Char, kRoom + 1> beside;
    beside.fill(Char{'#'});  // one past the room, to see that nothing is written there
    Char* const letters = put_beside_name(std::basic_string_view<Char>(name), std::span<Char>(beside.data(), kRoom));
    ASSERT_EQ(letters != nullptr, edge.fits);
    EXPECT_EQ(beside[kRoom], Char{'#'});
    if (!edge.fits) continue;
    put_unique_letters(letters, 1, 0);
    const std::basic_string<Char> made(beside.data());
    ASSERT_EQ(made.size(), edge.name_size + kBesideSuffix.size() + kUniqueLetters);
    EXPECT_EQ(made.substr(0, edge.name_size), name);
    for (std::size_t index = 0; index < kBesideSuffix.size(); ++index) {
      EXPECT_EQ(made[edge.name_size + index], static_cast<Char>(kBesideSuffix[index]));
    }
  }
}

TEST(BesideName, FillsItsRoomAndNoMore) {
  check_room_edges<char>();
  check_room_edges<wchar_t>();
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
