#pragma once

#include <cstdint>

namespace kestrolm {

// Test-only: the numbers of a linear congruential generator from a fixed seed, the same on every
// build, for the tests that make random maps: next(bound) gives a number from 0 to bound - 1.
class TestRandom {
 public:
  explicit TestRandom(std::uint32_t seed) : state_(seed) {}

  std::uint32_t operator()(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

}  // namespace kestrolm
