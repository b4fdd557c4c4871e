// The AVX-512 VBMI Base64 kernels (compiled with -mavx512f -mavx512bw
// -mavx512vbmi): 64-character blocks. A byte permute across the whole
// register places each 3-byte group, one multishift cuts its four 6-bit
// values, and a second permute is the alphabet itself; decoding reverses
// the path through a 128-entry table. Hex stays with the AVX2 kernels,
// and what is too short for a block goes to the SSSE3 ones.

// g++ 12 warns of an uninitialised value inside its own AVX-512
// intrinsics (its bug 105593); the warning says nothing of this file.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "kivconv/block_walk.h"
#include "kivconv/kernel_sets.h"
#include "kernels_ssse3_blocks.h"

namespace kivconv {
namespace {

// The 64 bytes of a vector, made at compile time: no code compiled with
// AVX-512 flags may run before the dispatch has checked the processor.
struct VectorBytes {
  alignas(64) int8_t b[64];
  __m512i load() const { return _mm512_load_si512(b); }
};

template <class F>
constexpr VectorBytes vector_of(F byte_at) {
  VectorBytes v{};
  for (int i = 0; i < 64; ++i) v.b[i] = static_cast<int8_t>(byte_at(i));
  return v;
}

constexpr int base64_value(int c) {
  for (int v = 0; v < 64; ++v)
    if (kBase64Alphabet[v] == c) return v;
  return 0x80;  // outside the alphabet, '=' included: a block never holds the last group
}

// Group g's bytes b0 b1 b2 as b1 b0 b2 b1 in dword g: its four values then
// start at bits 10, 4, 22 and 16 of it.
constexpr VectorBytes kSpread = vector_of([](int i) {
  return 3 * (i / 4) + (i % 4 == 1 ? 0 : i % 4 == 2 ? 2 : 1);
});
constexpr VectorBytes kAlphabet = vector_of([](int i) { return kBase64Alphabet[i]; });
// The value of each ASCII character, in two halves; 0x80 outside the alphabet.
constexpr VectorBytes kValuesLow = vector_of([](int i) { return base64_value(i); });
constexpr VectorBytes kValuesHigh = vector_of([](int i) { return base64_value(i + 64); });
// Byte 3g + k of the output is byte 2 - k of dword g (b0 b1 b2, low first reversed).
constexpr VectorBytes kGather =
    vector_of([](int i) { return i < 48 ? 4 * (i / 3) + 2 - i % 3 : 0; });

// Joining the 48 bytes of each of four decoded vectors into three whole
// vectors: vector k takes the bytes from 64k on of the two it sits across.
constexpr VectorBytes kJoin0 = vector_of([](int i) { return i < 48 ? i : 64 + i - 48; });
constexpr VectorBytes kJoin1 = vector_of([](int i) { return i < 32 ? 16 + i : 64 + i - 32; });
constexpr VectorBytes kJoin2 = vector_of([](int i) { return i < 16 ? 32 + i : 64 + i - 16; });

struct Avx512Vbmi {
  // An encode block reads 64 bytes for its 48: a masked load of 48 would
  // need none, but streams from memory at half the speed. A decode block
  // takes four vectors of text and stores their bytes as three whole ones,
  // none overlapping another; it never holds the last group.
  static constexpr Base64Blocks kBase64 = {
      .encode_in = 48, .encode_load = 64, .decode_in = 256, .decode_min_left = 260};

  static void base64_encode(const uint8_t *in, char *out) {
    _mm512_storeu_si512(out, encode48(_mm512_loadu_si512(in)));
  }

  // base64_encode on the first `bytes` (a multiple of 3, at most 48) bytes
  // of in; nothing beyond them is read or their characters written.
  static void base64_encode_part(const uint8_t *in, size_t bytes, char *out) {
    _mm512_mask_storeu_epi8(out, first(bytes / 3 * 4),
                            encode48(_mm512_maskz_loadu_epi8(first(bytes), in)));
  }

  static bool base64_decode(const char *in, uint8_t *out) {
    __m512i bytes[4];
    bool valid = true;
    for (int k = 0; k < 4; ++k)
      valid &= decode64(_mm512_loadu_si512(in + 64 * k), ~__mmask64{0}, &bytes[k]);
    if (!valid) return false;
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(bytes[0], kJoin0.load(), bytes[1]));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(bytes[1], kJoin1.load(), bytes[2]));
    _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi8(bytes[2], kJoin2.load(), bytes[3]));
    return true;
  }

  // base64_decode on the first `chars` (a multiple of 4, at most 256)
  // characters of in; nothing beyond them is read or their bytes written.
  static bool base64_decode_part(const char *in, size_t chars, uint8_t *out) {
    __m512i bytes[4];
    const size_t vectors = (chars + 63) / 64;
    bool valid = true;
    for (size_t k = 0; k < vectors; ++k) {
      const __mmask64 used = first(chars - 64 * k);
      valid &= decode64(_mm512_maskz_loadu_epi8(used, in + 64 * k), used, &bytes[k]);
    }
    if (!valid) return false;
    for (size_t k = 0; k < vectors; ++k)
      _mm512_mask_storeu_epi8(out + 48 * k, first((chars - 64 * k) / 4 * 3), bytes[k]);
    return true;
  }

  // The mask of the first `count` (at most 64) bytes of a vector.
  static __mmask64 first(size_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
  }

  // 48 bytes to their 64 characters.
  static __m512i encode48(__m512i bytes) {
    const __m512i spread = _mm512_permutexvar_epi8(kSpread.load(), bytes);
    const __m512i values =
        _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x3036242a1016040aLL), spread);
    // vpermb reads the low 6 bits of each index: the values need no mask.
    return _mm512_permutexvar_epi8(values, kAlphabet.load());
  }

  // The characters of c that `used` selects to their bytes, 3 per 4, at the
  // start of *bytes; false when one of them is outside the alphabet.
  static bool decode64(__m512i c, __mmask64 used, __m512i *bytes) {
    const __m512i values = _mm512_permutex2var_epi8(kValuesLow.load(), c, kValuesHigh.load());
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    *bytes = _mm512_permutexvar_epi8(kGather.load(), groups);
    // A character of 128 or more, or one outside the alphabet: a top bit.
    return (_mm512_movepi8_mask(_mm512_or_si512(values, c)) & used) == 0;
  }
};

}  // namespace

using Avx512VbmiSet = BlockKernels<Avx512Vbmi, Ssse3>;
const Kernels kAvx512VbmiKernels = {"avx512vbmi", kAvx2Kernels.hex_encode, kAvx2Kernels.hex_decode,
                                    Avx512VbmiSet::base64_encode, Avx512VbmiSet::base64_decode};

}  // namespace kivconv
