// Twin: vandrisk/beside_name.h, the same file for Vandrisk, kept in step by e2e/twins_test.py.
#pragma once

// The name of the new file an output is written into beside the file it replaces, the same on
// every platform in the platform's own characters: the output's name, then ".Kestrolm-", then
// letters of its own (game.sym.Kestrolm-A1b2C3), so that a user who finds one left after a kill
// knows what made it and what it was to become.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrolm {

inline constexpr std::string_view kBesideSuffix = ".Kestrolm-";
inline constexpr std::size_t kUniqueLetters = 6;
// How many names are tried before the folder is taken to be full of them.
inline constexpr int kMostBesideNames = 100;

// Puts into `beside` the name of the new file beside `name`, with room for its letters and a
// NUL after them; where the letters go, or nullptr where the name does not fit.
template <typename Char>
Char* put_beside_name(std::basic_string_view<Char> name, std::span<Char> beside) {
  if (name.size() + kBesideSuffix.size() + kUniqueLetters >= beside.size()) return nullptr;
  Char* const suffix = beside.data() + name.size();
  name.copy(beside.data(), name.size());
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
