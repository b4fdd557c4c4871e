// The AVX-512 BW Base64 decoder (compiled with -mavx512f -mavx512bw), for
// processors without byte permutes (VBMI): the AVX2 steps on 64-byte
// vectors, each 128-bit lane turning 16 characters into 12 bytes. Dword
// permutes join the lanes' bytes, and masked loads and stores take whole
// groups short of a block; what they leave (the last group, or text after
// a refused one) goes to the SSSE3 kernels. Hex and encoding stay with the
// AVX2 kernels: on these processors a 64-byte encoder gains nothing on
// them, and loses on short input.

// g++ 12 warns of an uninitialised value inside its own AVX-512
// intrinsics (its bug 105593), as a certain one at -O2; the warning says
// nothing of this file.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "kivconv/block_walk.h"
#include "kivconv/kernel_sets.h"
#include "kernels_ssse3_blocks.h"

namespace kivconv {
namespace {

__m512i broadcast(__m128i v) { return _mm512_broadcast_i32x4(v); }

struct Avx512Bw {
  // A decode block takes four vectors of text, one verdict for all, and
  // stores their 192 bytes as three whole vectors; it never holds the last
  // group.
  static constexpr size_t kDecodeVectors = 4;
  static constexpr Base64Blocks kBase64 = {.encode_in = 0,  // no encode blocks
                                           .encode_load = 0,
                                           .decode_in = 64 * kDecodeVectors,
                                           .decode_min_left = 64 * kDecodeVectors + 4};

  static bool base64_decode(const char *in, uint8_t *out) {
    __m512i groups[kDecodeVectors];
    __m512i bad = _mm512_setzero_si512();
    for (size_t k = 0; k < kDecodeVectors; ++k)
      groups[k] = decode64(_mm512_loadu_si512(in + 64 * k), &bad);
    if (_mm512_test_epi8_mask(bad, bad) != 0) return false;
    // Each lane holds 3 dwords of bytes then one of none: the 48 dwords of
    // the four vectors fill three.
    // clang-format off
    const __m512i join0 = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
    const __m512i join1 = _mm512_setr_epi32(5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
    const __m512i join2 = _mm512_setr_epi32(10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
    // clang-format on
    _mm512_storeu_si512(out, _mm512_permutex2var_epi32(groups[0], join0, groups[1]));
    _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi32(groups[1], join1, groups[2]));
    _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi32(groups[2], join2, groups[3]));
    return true;
  }

  // base64_decode on the first `chars` (a multiple of 4, at most a
  // block's) characters of in; nothing beyond them is read or their bytes
  // written.
  static bool base64_decode_part(const char *in, size_t chars, uint8_t *out) {
    __m512i groups[kDecodeVectors];
    __m512i bad = _mm512_setzero_si512();
    const size_t vectors = (chars + 63) / 64;
    for (size_t k = 0; k < vectors; ++k) {
      // Bytes past the text load as 'A', which decodes.
      const __m512i c =
          _mm512_mask_loadu_epi8(_mm512_set1_epi8('A'), first(chars - 64 * k), in + 64 * k);
      groups[k] = decode64(c, &bad);
    }
    if (_mm512_test_epi8_mask(bad, bad) != 0) return false;
    const __m512i together =
        _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    for (size_t k = 0; k < vectors; ++k)
      _mm512_mask_storeu_epi8(out + 48 * k, first((chars - 64 * k) / 4 * 3),
                              _mm512_permutexvar_epi32(together, groups[k]));
    return true;
  }

  // The mask of the first `count` bytes of a vector (all of them from 64).
  static __mmask64 first(size_t count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
  }

  // 64 characters to their 48 bytes, 12 at the start of each lane (then 4
  // of no meaning). Characters outside the alphabet set bits of *bad.
  static __m512i decode64(__m512i c, __m512i *bad) {
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi32(c, 4), nibble);
    const __m512i lo = _mm512_and_si512(c, nibble);
    // *bad | (low set & high set), in one instruction.
    *bad = _mm512_ternarylogic_epi32(
        *bad, _mm512_shuffle_epi8(broadcast(Base64Lane::low_nibble_sets()), lo),
        _mm512_shuffle_epi8(broadcast(Base64Lane::high_nibble_sets()), hi), 0xf8);
    // '/' takes the roll of the row before its own.
    const __m512i row = _mm512_mask_add_epi8(hi, _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('/')),
                                             hi, _mm512_set1_epi8(-1));
    const __m512i values =
        _mm512_add_epi8(c, _mm512_shuffle_epi8(broadcast(Base64Lane::roll()), row));
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    return _mm512_shuffle_epi8(groups, broadcast(Base64Lane::pack()));
  }
};

}  // namespace

using Avx512BwSet = BlockKernels<Avx512Bw, Ssse3>;
const Kernels kAvx512BwKernels = {"avx512bw", kAvx2Kernels.hex_encode, kAvx2Kernels.hex_decode,
                                  kAvx2Kernels.base64_encode, Avx512BwSet::base64_decode};

}  // namespace kivconv
