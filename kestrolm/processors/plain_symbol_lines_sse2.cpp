// The plain-line loop with byte tests sixteen bytes at a time, with SSE2, on x86-64: every such
// processor has it, so no test at run time is needed. It takes the same lines and writes the
// same bytes as the word loop.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "plain_symbol_lines_loop.h"

namespace kestrolm {

namespace {

constexpr std::size_t kVector = 16;
// The last place a vector can be read from inside a line's 128 bytes.
constexpr std::size_t kLastVector = kMapLineBuffer - kVector;

__m128i load(const char* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

__m128i splat(char c) { return _mm_set1_epi8(c); }

// Bytes from lo to hi (both below 0x80); the bytes from 80 to FF, negative as signed bytes, never.
__m128i between(__m128i bytes, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, splat(static_cast<char>(lo - 1))),
                       _mm_cmpgt_epi8(splat(static_cast<char>(hi + 1)), bytes));
}

// One bit per byte, the first byte's lowest.
std::uint32_t bits(__m128i marks) { return static_cast<std::uint32_t>(_mm_movemask_epi8(marks)); }

// Bytes where a label stops for good: below 0x21 (unsigned), or a colon.
__m128i label_ends(__m128i bytes) {
  const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(bytes, splat(' ')), bytes);
  return _mm_or_si128(below, _mm_cmpeq_epi8(bytes, splat(':')));
}

// The letters that can follow the underscore of a marker text: B, E and S.
__m128i marker_letters(__m128i bytes) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, splat('B')), _mm_cmpeq_epi8(bytes, splat('E'))),
                      _mm_cmpeq_epi8(bytes, splat('S')));
}

// Whether one of the underscores marked in `underscores`, bit i for the byte at from + i, begins
// a marker text.
bool holds_marker(const char* line, std::size_t from, std::uint32_t underscores) {
  for (; underscores != 0; underscores &= underscores - 1) {
    if (begins_marker(line, from + static_cast<std::size_t>(std::countr_zero(underscores)))) return true;
  }
  return false;
}

// The byte tests of the SSE2 loop.
struct Sse2Search {
  static bool address_digits(const char* line, std::uint64_t& upper) {
    // Eight hex digits of either case (a 0x prefix fails the test), then a blank or a tab.
    const __m128i head = load(line);
    const __m128i letters = between(_mm_or_si128(head, splat(0x20)), 'a', 'f');
    if ((bits(_mm_or_si128(between(head, '0', '9'), letters)) & 0xFFu) != 0xFFu) return false;
    if (line[kAddressFieldWidth] != ' ' && line[kAddressFieldWidth] != '\t') return false;
    upper = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_andnot_si128(_mm_and_si128(letters, splat(0x20)), head)));
    return true;
  }

  // Most lines have one blank or tab before the label and a label of fewer than 32 bytes,
  // which two vectors from there hold; any other label is followed a vector at a time.
  static PlainLabel find_label(const char* line) {
    constexpr std::size_t kUsualLabelStart = kAddressFieldWidth + 1;
    const __m128i head = load(line + kUsualLabelStart);
    const __m128i tail = load(line + kUsualLabelStart + kVector);
    const std::uint32_t ends = bits(label_ends(head)) | bits(label_ends(tail)) << kVector;
    // More blanks or tabs before the label, or a label of 32 bytes or more.
    if ((ends & 1u) != 0 || ends == 0) return follow_label(line, plain_label_start(line));
    const auto length = static_cast<std::size_t>(std::countr_zero(ends));
    PlainLabel label;
    label.start = kUsualLabelStart;
    label.end = kUsualLabelStart + length;  // not empty: its first byte is no stop
    label.short_label = true;               // fewer than 32 bytes, from the tenth byte on
    const std::uint32_t underscores =
        (bits(_mm_cmpeq_epi8(head, splat('_'))) | bits(_mm_cmpeq_epi8(tail, splat('_'))) << kVector) &
        ((1u << length) - 1);
    if (underscores != 0) {
      // Only an underscore followed by B, E or S can begin a marker text; the byte after the
      // label's last underscore is still among the 32.
      const std::uint32_t followed = (bits(marker_letters(head)) | bits(marker_letters(tail)) << kVector) >> 1;
      label.marker = holds_marker(line, kUsualLabelStart, underscores & followed);
    }
    return label;
  }

  // The label that starts at `start`, followed sixteen bytes at a time. Near the end of the
  // line's 128 bytes the last vector is read again, its bytes before `at` left out.
  static PlainLabel follow_label(const char* line, std::size_t start) {
    PlainLabel label;
    label.start = start;
    for (std::size_t at = start; at < kMapLineBuffer;) {
      const std::size_t vector_at = std::min(at, kLastVector);
      const __m128i bytes = load(line + vector_at);
      const std::uint32_t from_at = ~0u << (at - vector_at);
      const std::uint32_t ends = bits(label_ends(bytes)) & from_at;
      const std::uint32_t underscores = bits(_mm_cmpeq_epi8(bytes, splat('_'))) & from_at;
      if (ends == 0) {
        label.marker = label.marker || holds_marker(line, vector_at, underscores);
        at = vector_at + kVector;
        continue;
      }
      const std::size_t found = vector_at + static_cast<std::size_t>(std::countr_zero(ends));
      const std::uint32_t before_end = (1u << (found - vector_at)) - 1;
      label.marker = label.marker || holds_marker(line, vector_at, underscores & before_end);
      label.end = plain_label_end(start, found);
      label.short_label = is_short_label(start, found);
      return label;
    }
    return label;
  }
};

}  // namespace

std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list) {
  return take_plain_lines_with<Sse2Search>(raw, list);
}

std::string_view chosen_plain_line_loop() { return "sse2"; }

}  // namespace kestrolm
