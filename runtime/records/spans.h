// Where fields and values lie in a text under their separators, found
// sixteen bytes at a time.
#ifndef KIV_SPANS_H
#define KIV_SPANS_H

#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

// Where a field or value lies in a text. Sixteen bytes, so that it comes
// back from a call in registers. A separator of 0 is no separator.
struct Span {
  int64_t off = 0;
  int64_t len = -1;  // -1: the text lacks it
  bool found() const { return len >= 0; }
};

// The first byte c in [p, end), or end. Sixteen bytes at a time: fields
// and values are short, and memchr's call costs more than the search. The
// last sixteen bytes of a range are read as one block that may overlap
// bytes already searched, so that short tails need no loop.
inline const char *find_byte(const char *p, const char *end, char c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  const auto first_in = [&](const char *at) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(block, needle));
  };
  if (end - p >= 16) {
    for (; end - p > 16; p += 16)
      if (int mask = first_in(p)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    const char *last = end - 16;
    int mask = first_in(last);
    return mask != 0 ? last + __builtin_ctz(static_cast<unsigned>(mask)) : end;
  }
#endif
  for (; p < end; ++p)
    if (*p == c) return p;
  return end;
}

// find_byte where the bytes from p up to room_end may be read, past end: a
// range shorter than four blocks (most lines of a text) is searched as four
// blocks, or one, with the bytes past end masked, instead of block by block
// to an end that varies from one short range to the next and is
// mispredicted.
inline const char *find_byte_in_room(const char *p, const char *end, const char *room_end, char c) {
#if defined(__SSE2__)
  const int64_t n = end - p;
  if (n < 64 && room_end - p >= 64) {
    const __m128i needle = _mm_set1_epi8(c);
    const auto found_in = [&](int block) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * block));
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)))};
    };
    const uint64_t found = found_in(0) | found_in(1) << 16 | found_in(2) << 32 | found_in(3) << 48;
    const uint64_t mask = found & ((uint64_t{1} << n) - 1);
    return mask != 0 ? p + __builtin_ctzll(mask) : end;
  }
  if (n < 16 && room_end - p >= 16) {
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi8(c))));
    const unsigned mask = found & ((1u << n) - 1);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#else
  (void)room_end;
#endif
  return find_byte(p, end, c);
}

// Offset of the next byte `sep` at or after `from` in s, or s.size().
inline int64_t next_sep(std::string_view s, int64_t from, int32_t sep) {
  const int64_t end = static_cast<int64_t>(s.size());
  if (sep == 0) return end;
  return find_byte(s.data() + from, s.data() + end, static_cast<char>(sep)) - s.data();
}

// Skips `n` items of a text span starting at `off`: the offset of the item
// n places further on, or -1 when the span has fewer separators. Sixteen
// bytes a step, counting the separators in each, so that skipping many
// short items costs no call per item.
inline int64_t skip_items(std::string_view s, int64_t off, int64_t end, int64_t n, int32_t sep) {
  if (n == 0) return off;
  const char c = static_cast<char>(sep);
  const char *p = s.data();
#if defined(__SSE2__)
  if (sep != 0) {
    const __m128i needle = _mm_set1_epi8(c);
    for (; end - off >= 16; off += 16) {
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + off)), needle)));
      const int found = __builtin_popcount(mask);
      if (found < n) {
        n -= found;
        continue;
      }
      for (; n > 1; --n) mask &= mask - 1;  // the n-th separator of the block
      return off + __builtin_ctz(mask) + 1;
    }
  }
#endif
  if (sep == 0) return -1;  // one item: nothing to skip to
  for (; off < end; ++off)
    if (p[off] == c && --n == 0) return off + 1;
  return -1;
}

// Where field `field` of s lies under the separator fs.
inline Span field_span(std::string_view s, int32_t field, int32_t fs) {
  Span r;
  if (field < 1) return r;
  int64_t end = static_cast<int64_t>(s.size());
  int64_t off = skip_items(s, 0, end, field - 1, fs);
  if (off < 0) return r;
  r.off = off;
  r.len = next_sep(s, off, fs) - off;
  return r;
}

// Where value `value` (0: all of it) of the field f lies under vs.
inline Span value_span(std::string_view s, Span f, int32_t value, int32_t vs) {
  if (!f.found() || value == 0) return f;
  Span r;
  if (value < 0) return r;
  int64_t end = f.off + f.len;
  int64_t off = skip_items(s, f.off, end, value - 1, vs);
  if (off < 0) return r;
  std::string_view field = s.substr(0, static_cast<size_t>(end));
  r.off = off;
  r.len = next_sep(field, off, vs) - off;
  return r;
}

// Field `field`, value `value` (0: the whole field) in one call.
inline Span item_span(std::string_view s, int32_t field, int32_t value, int32_t fs, int32_t vs) {
  return value_span(s, field_span(s, field, fs), value, vs);
}

// Every item of s under `sep`, in order; none for an empty text.
inline std::vector<std::string_view> split_items(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  for (size_t at = 0;;) {
    size_t p = s.find(sep, at);
    out.push_back(s.substr(at, p == std::string_view::npos ? std::string_view::npos : p - at));
    if (p == std::string_view::npos) return out;
    at = p + 1;
  }
}

}  // namespace kiv

#endif
