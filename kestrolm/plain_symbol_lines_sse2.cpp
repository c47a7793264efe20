// The plain-line loop of plain_symbol_lines.h on x86-64: the same lines taken and the same bytes
// written as the word loop, sixteen bytes tested at a time with SSE2, which every x86-64
// processor has, so no test at run time is needed.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "plain_symbol_lines.h"

namespace kestrolm {

namespace {

constexpr std::size_t kVector = 16;
// The last place a vector can be read from inside a line's 128 bytes.
constexpr std::size_t kLastVector = kMapLineBuffer - kVector;

__m128i load(const char* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

void store(char* bytes, __m128i vector) { _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), vector); }

__m128i splat(char c) { return _mm_set1_epi8(c); }

// Bytes from lo to hi (both below 0x80); the bytes from 80 to FF, negative as signed bytes, never.
__m128i between(__m128i bytes, char lo, char hi) {
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, splat(static_cast<char>(lo - 1))),
                       _mm_cmpgt_epi8(splat(static_cast<char>(hi + 1)), bytes));
}

// One bit per byte, the first byte's lowest.
std::uint32_t bits(__m128i marks) { return static_cast<std::uint32_t>(_mm_movemask_epi8(marks)); }

// Where a label ends: its first byte below 0x21 (unsigned), a colon, or an underscore.
__m128i label_stops(__m128i bytes) {
  const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(bytes, splat(' ')), bytes);
  return _mm_or_si128(_mm_or_si128(below, _mm_cmpeq_epi8(bytes, splat(':'))), _mm_cmpeq_epi8(bytes, splat('_')));
}

// Copies the `size` label bytes at `from` to `to` in blocks of sixteen, reading none outside
// the label but for a short label, whose one block stays inside the line's 128 bytes; what a
// block writes past the label is overwritten by the line end or the next line.
void copy_label(char* to, const char* from, std::size_t size, bool block_fits) {
  if (size <= kVector) {
    if (block_fits) {
      store(to, load(from));
    } else {
      std::memcpy(to, from, size);
    }
    return;
  }
  for (std::size_t at = 0; at + kVector < size; at += kVector) store(to + at, load(from + at));
  store(to + size - kVector, load(from + size - kVector));
}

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

// Where a label ends, and whether it holds a marker text.
struct LabelEnd {
  std::size_t at = kMapLineBuffer;
  bool marker = false;
};

// Where the label that starts at `label_start` ends, looked for through the whole line buffer,
// sixteen bytes at a time: kMapLineBuffer when it does not end there, or when a colon comes
// first. Near the end of the line's 128 bytes the last vector is read again, its bytes before
// `at` left out.
LabelEnd find_label_end(const char* line, std::size_t label_start) {
  LabelEnd end;
  for (std::size_t at = label_start; at < kMapLineBuffer;) {
    const std::size_t vector_at = std::min(at, kLastVector);
    std::uint32_t stops = bits(label_stops(load(line + vector_at))) & (~0u << (at - vector_at));
    // Underscores are label bytes, though one may begin a marker text.
    while (stops != 0 && line[vector_at + static_cast<std::size_t>(std::countr_zero(stops))] == '_') {
      end.marker = end.marker || begins_marker(line, vector_at + static_cast<std::size_t>(std::countr_zero(stops)));
      stops &= stops - 1;
    }
    if (stops == 0) {
      at = vector_at + kVector;
      continue;
    }
    const std::size_t found = vector_at + static_cast<std::size_t>(std::countr_zero(stops));
    if (line[found] != ':') end.at = found;
    return end;
  }
  return end;
}

}  // namespace

std::size_t take_plain_symbol_lines(std::string_view raw, LabelList& list) {
  if (raw.size() < kMapLineBuffer) return 0;
  // Every line start up to `last_line` has a line buffer's worth of bytes from it on.
  const char* line = raw.data();
  const char* const last_line = raw.data() + (raw.size() - kMapLineBuffer);
  PlainLineOutput output(list);
  while (line <= last_line) {
    // Eight hex digits of either case (a 0x prefix fails the test), then a blank or a tab.
    const __m128i head = load(line);
    const __m128i letters = between(_mm_or_si128(head, splat(0x20)), 'a', 'f');
    if ((bits(_mm_or_si128(between(head, '0', '9'), letters)) & 0xFFu) != 0xFFu) break;
    if (line[kAddressFieldWidth] != ' ' && line[kAddressFieldWidth] != '\t') break;

    // The label ends at the first byte below 0x21; a colon before it leaves the line to the
    // general reader. Most lines have one separator and a label of fewer than 32 bytes, which
    // two vectors hold.
    constexpr std::size_t kUsualLabelStart = kAddressFieldWidth + 1;
    std::size_t label_start = kUsualLabelStart;  // unless blanks or tabs follow the first one
    std::size_t label_end = kMapLineBuffer;
    bool marker = false;
    const __m128i label_head = load(line + kUsualLabelStart);
    const __m128i label_tail = load(line + kUsualLabelStart + kVector);
    const std::uint32_t ends = bits(label_ends(label_head)) | bits(label_ends(label_tail)) << kVector;
    const bool usual = (ends & 1u) == 0 && ends != 0;
    if (usual) {
      const auto length = static_cast<std::size_t>(std::countr_zero(ends));
      std::uint32_t underscores =
          (bits(_mm_cmpeq_epi8(label_head, splat('_'))) | bits(_mm_cmpeq_epi8(label_tail, splat('_'))) << kVector) &
          ((1u << length) - 1);
      if (underscores != 0) {
        // Only an underscore followed by B, E or S can begin a marker text; the byte after the
        // label's last underscore is still among the 32.
        underscores &= (bits(marker_letters(label_head)) | bits(marker_letters(label_tail)) << kVector) >> 1;
        while (underscores != 0 &&
               !begins_marker(line, kUsualLabelStart + static_cast<std::size_t>(std::countr_zero(underscores)))) {
          underscores &= underscores - 1;
        }
        if (underscores != 0) {  // a marker label, which the rules skip
          const std::size_t consumed = plain_line_bytes(line, kUsualLabelStart, kUsualLabelStart + length);
          if (consumed == 0) break;
          line += consumed;
          continue;
        }
      }
      label_end = kUsualLabelStart + length;
    } else {
      label_start = plain_label_start(line);
      const LabelEnd end = find_label_end(line, label_start);
      label_end = end.at;
      marker = end.marker;
    }
    const std::size_t consumed = plain_line_bytes(line, label_start, label_end);
    if (consumed == 0) break;
    if (marker) {  // a marker label, which the rules skip
      line += consumed;
      continue;
    }

    char* const out = output.room_for_line();
    if (out == nullptr) return kNoListRoom;
    // The digits themselves, upper-cased, make the bank and the offset.
    const auto upper = static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_andnot_si128(_mm_and_si128(letters, splat(0x20)), head)));
    char* const label = put_plain_bank_and_offset(upper, line, out);
    const std::size_t label_size = label_end - label_start;
    if (usual) {
      // What the vectors write past the label is overwritten by the line end or the next line.
      store(label, label_head);
      store(label + kVector, label_tail);
    } else {
      copy_label(label, line + label_start, label_size, label_start + kVector <= kMapLineBuffer);
    }
    output.line_written(put_symbol_file_line_end(label + label_size));
    line += consumed;
  }
  output.finish();
  return static_cast<std::size_t>(line - raw.data());
}

}  // namespace kestrolm
