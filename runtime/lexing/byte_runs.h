// The bytes a scan state loops on, and where a run of them ends: the
// scalar kernel defines the answer, the SSE2 kernel finds the same one
// sixteen bytes at a time, and run_end picks between them.
#ifndef KIV_BYTE_RUNS_H
#define KIV_BYTE_RUNS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

// A set of bytes as at most four ranges, either the bytes a state stays on
// or (`stay` false) the bytes that leave it: identifier characters are four
// ranges of the first kind, a string body three single bytes of the second.
// Ranges past `count` repeat the first, so that a kernel can always test
// four; each range is also kept as sixteen copies of its low byte and of
// its width, ready for a vector.
struct ByteRanges {
  static constexpr int kMax = 4;
  int count = 0;
  bool stay = true;
  uint8_t lo[kMax] = {}, hi[kMax] = {};
  alignas(16) uint8_t lo16[kMax][16] = {}, span16[kMax][16] = {};

  // Appends a range; false when there is no room for it.
  bool add(uint8_t low, uint8_t high) {
    if (count == kMax) return false;
    for (int k = count; k < kMax; ++k) {
      lo[k] = low;
      hi[k] = high;
      for (int j = 0; j < 16; ++j) {
        lo16[k][j] = low;
        span16[k][j] = static_cast<uint8_t>(high - low);
      }
      if (count > 0) break;  // the rest already repeat the first
    }
    ++count;
    return true;
  }

  bool stays_on(uint8_t b) const {
    bool in = false;
    for (int k = 0; k < count; ++k) in |= b >= lo[k] && b <= hi[k];
    return in == stay;
  }
};

// The first position from `i` below `n` whose byte leaves the ranges; `n`
// when none does.
inline int64_t run_end_scalar(const ByteRanges &r, const uint8_t *bytes, int64_t i, int64_t n) {
  while (i < n && r.stays_on(bytes[i])) ++i;
  return i;
}

#if defined(__SSE2__)
// The same, reading whole blocks of sixteen bytes while they lie below
// `readable` (the bytes that may be read from `bytes`, n or more): the
// bytes past n are read but never decide.
inline int64_t run_end_sse2(const ByteRanges &r, const uint8_t *bytes, int64_t i, int64_t n,
                            int64_t readable) {
  const auto vec = [](const uint8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); };
  const __m128i lo0 = vec(r.lo16[0]), lo1 = vec(r.lo16[1]), lo2 = vec(r.lo16[2]),
                lo3 = vec(r.lo16[3]), span0 = vec(r.span16[0]), span1 = vec(r.span16[1]),
                span2 = vec(r.span16[2]), span3 = vec(r.span16[3]);
  // b - lo <= hi - lo, unsigned: b in [lo, hi].
  const auto in = [](__m128i block, __m128i lo, __m128i span) {
    const __m128i off = _mm_sub_epi8(block, lo);
    return _mm_cmpeq_epi8(_mm_min_epu8(off, span), off);
  };
  const unsigned flip = r.stay ? 0xffffu : 0u;
  for (; i < n && i + 16 <= readable; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
    const __m128i any = _mm_or_si128(_mm_or_si128(in(block, lo0, span0), in(block, lo1, span1)),
                                     _mm_or_si128(in(block, lo2, span2), in(block, lo3, span3)));
    // Only the bytes below n decide, and the others are masked before any
    // test: they may never have been written.
    const int64_t left = n - i;
    const unsigned below_n = left >= 16 ? 0xffffu : (1u << left) - 1;
    const unsigned leaving = (static_cast<unsigned>(_mm_movemask_epi8(any)) ^ flip) & below_n;
    if (leaving != 0) return i + __builtin_ctz(leaving);
    if (left <= 16) return n;
  }
  return run_end_scalar(r, bytes, i < n ? i : n, n);
}
#endif

// Where the run from `i` ends: the one place that chooses a kernel.
inline int64_t run_end(const ByteRanges &r, const uint8_t *bytes, int64_t i, int64_t n,
                       int64_t readable) {
#if defined(__SSE2__)
  return run_end_sse2(r, bytes, i, n, readable);
#else
  (void)readable;
  return run_end_scalar(r, bytes, i, n);
#endif
}

}  // namespace kiv

#endif
