// The SSSE3 block functions: 16-byte blocks. Included by the SSSE3 kernel
// set and by the AVX2 one (for what is too short for its blocks).
//
// They sit in an anonymous namespace on purpose: each file that includes
// them is compiled with its own instruction-set flags, and the copies must
// stay apart, or the linker could hand the AVX2-compiled copy to the SSSE3
// kernel set on a processor without AVX.
#ifndef KIVCONV_KERNELS_SSSE3_BLOCKS_H
#define KIVCONV_KERNELS_SSSE3_BLOCKS_H

#include <tmmintrin.h>

#include "kivconv/block_walk.h"
#include "kivconv/kernels.h"

namespace kivconv {
namespace {

// The 16-byte tables of the Base64 block functions, for one 128-bit lane:
// the AVX2 kernels broadcast them to both of theirs.
struct Base64Lane {
  // Each 32-bit group gets the bytes b1 b0 b2 b1 of its three input bytes.
  static __m128i spread() {
    return _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  }
  // Decoding, a character is valid when the bit sets of its two nibbles
  // are disjoint ('=' included in the refused ones: padding is left to the
  // scalar kernel). These are the sets by low nibble, then by high nibble.
  static __m128i low_nibble_sets() {
    return _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                         0x1b, 0x1b, 0x1b, 0x1a);
  }
  static __m128i high_nibble_sets() {
    return _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10);
  }
  // What a valid character adds to become its value, by its high nibble
  // (less one for '/').
  static __m128i roll() {
    return _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  // The three bytes of each 32-bit group, packed at the lane's start.
  static __m128i pack() {
    return _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  }
};

struct Ssse3 {
  static constexpr HexBlocks kHex = {.encode_in = 16, .decode_out = 16};
  static constexpr Base64Blocks kBase64 = {
      .encode_in = 12, .encode_load = 16, .decode_in = 16, .decode_min_left = 32};

  static void hex_encode(const uint8_t *in, char *out) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kHexDigits));
    const __m128i nibble = _mm_set1_epi8(0x0f);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi8(hi, lo));
  }

  // Digit values of 16 characters; *valid is false when one is no digit.
  static __m128i hex_values(__m128i c, bool *valid) {
    __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    *valid = _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) == 0xffff;
    return _mm_or_si128(_mm_and_si128(is_digit, digit),
                        _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  }

  static bool hex_decode(const char *in, uint8_t *out) {
    bool valid0, valid1;
    __m128i v0 = hex_values(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), &valid0);
    __m128i v1 = hex_values(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16)), &valid1);
    if (!valid0 || !valid1) return false;
    const __m128i weights = _mm_set1_epi16(0x0110);  // high digit x16, low digit x1
    __m128i bytes =
        _mm_packus_epi16(_mm_maddubs_epi16(v0, weights), _mm_maddubs_epi16(v1, weights));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
    return true;
  }

  static void base64_encode(const uint8_t *in, char *out) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    v = _mm_shuffle_epi8(v, Base64Lane::spread());
    __m128i t0 =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    __m128i t1 =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    __m128i values = _mm_or_si128(t0, t1);  // one 6-bit value per byte
    // Map the ranges 0-25, 26-51, 52-61, 62, 63 to their alphabet offsets.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_or_si128(
        range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values));
  }

  static bool base64_decode(const char *in, uint8_t *out) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i nibble = _mm_set1_epi8(0x0f);
    __m128i hi = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    __m128i lo = _mm_and_si128(c, nibble);
    __m128i bad = _mm_and_si128(_mm_shuffle_epi8(Base64Lane::low_nibble_sets(), lo),
                                _mm_shuffle_epi8(Base64Lane::high_nibble_sets(), hi));
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(bad, _mm_setzero_si128())) != 0) return false;
    __m128i roll = _mm_shuffle_epi8(Base64Lane::roll(),
                                    _mm_add_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), hi));
    __m128i values = _mm_add_epi8(c, roll);
    __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    groups = _mm_shuffle_epi8(groups, Base64Lane::pack());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), groups);
    return true;
  }
};

}  // namespace
}  // namespace kivconv

#endif
