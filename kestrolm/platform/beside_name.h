// Twin: vandrisk/platform/beside_name.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// The name of the new file an output is written into beside the file it replaces, the same on
// every platform in the platform's own characters: the output's name, then ".Kestrolm-", then
// letters of its own (game.sym.Kestrolm-A1b2C3), so that a user who finds one left after a kill
// knows what made it and what it was to become. Where the output's name is so long that the
// suffix would pass the longest name its folder takes (255 bytes on most file systems, 255
// UTF-16 units on Windows), the name is shortened first, at a character's start, so that a long
// name is replaced whole as a short one is.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace kestrolm {

inline constexpr std::string_view kBesideSuffix = ".Kestrolm-";
inline constexpr std::size_t kUniqueLetters = 6;
// How many names are tried before the folder is taken to be full of them.
inline constexpr int kMostBesideNames = 100;
// The longest name of a file that most file systems take, and that a folder is taken to take
// where it does not tell: 255 bytes, or on Windows 255 UTF-16 units.
inline constexpr std::size_t kLongestNameUnits = 255;

// Whether `unit` starts a character of its text (UTF-8 or UTF-16), rather than continuing one.
template <typename Char>
constexpr bool starts_character(Char unit) {
  const auto value = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(unit));
  if constexpr (sizeof(Char) == 1) return (value & 0xC0) != 0x80;
  return value < 0xDC00 || value > 0xDFFF;
}

// Puts into `beside` the name of the new file beside the file `name` of the folder `folder`
// (empty, or the folder's path up to and with its last separator), with room for its letters
// and a NUL after them, `name` shortened where the new file's own name would take more than
// `longest_name` units. Returns where the letters go, or nullptr where it does not fit.
template <typename Char>
Char* put_beside_name(std::basic_string_view<Char> folder, std::basic_string_view<Char> name, std::size_t longest_name,
                      std::span<Char> beside) {
  const std::size_t added = kBesideSuffix.size() + kUniqueLetters;
  if (longest_name <= added) return nullptr;
  const std::size_t cut = name.size() < longest_name - added ? name.size() : longest_name - added;
  std::size_t kept = cut;
  while (kept > 0 && kept < name.size() && !starts_character(name[kept])) --kept;
  // A name with no character start before the cut (no UTF-8 or UTF-16 at all) is cut where it
  // must be, so that the new file's name still tells its output's.
  if (kept == 0) kept = cut;
  if (folder.size() + kept + added >= beside.size()) return nullptr;
  folder.copy(beside.data(), folder.size());
  name.copy(beside.data() + folder.size(), kept);
  Char* const suffix = beside.data() + folder.size() + kept;
  for (std::size_t index = 0; index < kBesideSuffix.size(); ++index)
    suffix[index] = static_cast<Char>(kBesideSuffix[index]);
  Char* const letters = suffix + kBesideSuffix.size();
  letters[kUniqueLetters] = Char{0};
  return letters;
}

// Puts at `letters` the letters of a name of its own, drawn from `seed` (the process and the
// clock, as the platform tells them) and the `attempt`, so that each try names another file.
template <typename Char>
void put_unique_letters(Char* letters, std::uint64_t seed, int attempt) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t mixed = seed ^ static_cast<std::uint64_t>(attempt) << 52;
  for (std::size_t letter = 0; letter < kUniqueLetters; ++letter) {
    mixed = (mixed ^ mixed >> 31) * 0xBF58476D1CE4E5B9u;
    letters[letter] = static_cast<Char>(kLetters[static_cast<std::size_t>(mixed >> 40) % kLetters.size()]);
  }
}

}  // namespace kestrolm
