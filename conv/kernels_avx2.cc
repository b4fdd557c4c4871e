// The AVX2 kernels (compiled with -mavx2): 32-byte blocks. Shuffles work
// within 128-bit lanes, so each lane handles half a block as the SSSE3
// kernels do, and lanes are put in order where the output needs it.
#include <immintrin.h>

#include "kivconv/block_walk.h"
#include "kivconv/kernel_sets.h"
#include "kernels_ssse3_blocks.h"

namespace kivconv {
namespace {

__m256i broadcast(__m128i v) { return _mm256_broadcastsi128_si256(v); }

struct Avx2 {
  static constexpr HexBlocks kHex = {.encode_in = 32, .decode_out = 32};
  // Base64 encode blocks are two vectors: the second's work overlaps the
  // first's. Decode blocks are four, one verdict for all: each vector's 24
  // bytes are stored as a whole vector, so the last store runs 8 bytes past
  // the block's output, and the text must go on 12 characters (whole groups,
  // the last one never in a block) for them to stay inside the output.
  static constexpr size_t kDecodeVectors = 4;
  static constexpr Base64Blocks kBase64 = {.encode_in = 48,
                                           .encode_load = 52,
                                           .decode_in = 32 * kDecodeVectors,
                                           .decode_min_left = 32 * kDecodeVectors + 12};

  static void hex_encode(const uint8_t *in, char *out) {
    const __m256i digits =
        broadcast(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kHexDigits)));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
    __m256i first = _mm256_unpacklo_epi8(hi, lo), second = _mm256_unpackhi_epi8(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }

  static __m256i hex_values(__m256i c, bool *valid) {
    __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    __m256i letter =
        _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    *valid = _mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)) == -1;
    return _mm256_or_si256(
        _mm256_and_si256(is_digit, digit),
        _mm256_and_si256(is_letter, _mm256_add_epi8(letter, _mm256_set1_epi8(10))));
  }

  static bool hex_decode(const char *in, uint8_t *out) {
    bool valid0, valid1;
    __m256i v0 = hex_values(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), &valid0);
    __m256i v1 =
        hex_values(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32)), &valid1);
    if (!valid0 || !valid1) return false;
    const __m256i weights = _mm256_set1_epi16(0x0110);
    __m256i packed =
        _mm256_packus_epi16(_mm256_maddubs_epi16(v0, weights), _mm256_maddubs_epi16(v1, weights));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute4x64_epi64(packed, 0xd8));
    return true;
  }

  static void base64_encode(const uint8_t *in, char *out) {
    // The second half may read the four bytes before it, which the block
    // holds: one load then serves both lanes.
    __m256i first = encode24(in), second = encode24_after4(in + 24);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), second);
  }

  // base64_encode for a block that has at least four input bytes before it.
  static void base64_encode_preceded(const uint8_t *in, char *out) {
    _mm_prefetch(reinterpret_cast<const char *>(in) + kEncodePrefetchAhead, _MM_HINT_T0);
    __m256i first = encode24_after4(in), second = encode24_after4(in + 24);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), second);
  }

  static bool base64_decode(const char *in, uint8_t *out) {
    // Every vector is decoded before the one verdict is looked at.
    __m256i bytes[kDecodeVectors];
    __m256i bad = _mm256_setzero_si256();
    for (size_t k = 0; k < kDecodeVectors; ++k)
      bad = _mm256_or_si256(bad, decode32(load32(in + 32 * k), &bytes[k]));
    if (!_mm256_testz_si256(bad, bad)) return false;
    for (size_t k = 0; k < kDecodeVectors; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 24 * k), bytes[k]);
    return true;
  }

  // base64_decode on the first `chars` (a multiple of 4, at most a
  // block's) characters of in; nothing beyond them is read or their bytes
  // written. Loads and stores go by whole 4-byte lanes where a vector is
  // not full: a group's characters fill one, and the bytes short of a whole
  // one are stored one by one.
  static bool base64_decode_part(const char *in, size_t chars, uint8_t *out) {
    const size_t whole = chars / 32, rest = chars % 32;
    __m256i bytes[kDecodeVectors + 1];
    __m256i bad = _mm256_setzero_si256();
    for (size_t k = 0; k < whole; ++k)
      bad = _mm256_or_si256(bad, decode32(load32(in + 32 * k), &bytes[k]));
    if (rest > 0) {
      // Lanes past the text load as zeros, which decode32 refuses: they
      // are counted as 'A's.
      const __m256i used = first_lanes(rest / 4);
      const __m256i c = _mm256_maskload_epi32(reinterpret_cast<const int *>(in + 32 * whole), used);
      const __m256i c_or_a = _mm256_blendv_epi8(_mm256_set1_epi8('A'), c, used);
      bad = _mm256_or_si256(bad, decode32(c_or_a, &bytes[whole]));
    }
    if (!_mm256_testz_si256(bad, bad)) return false;
    for (size_t k = 0; k < whole; ++k) store24(out + 24 * k, bytes[k]);
    if (rest > 0) store_first(out + 24 * whole, bytes[whole], rest / 4 * 3);
    return true;
  }

  static __m256i load32(const char *in) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
  }

  // The mask of the first `lanes` (at most 8) 4-byte lanes of a vector.
  static __m256i first_lanes(size_t lanes) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }

  // The first 24 bytes of v, and nothing after them.
  static void store24(uint8_t *out, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm256_extracti128_si256(v, 1));
  }

  // The first `count` (fewer than 32) bytes of v, and nothing after them.
  static void store_first(uint8_t *out, __m256i v, size_t count) {
    _mm256_maskstore_epi32(reinterpret_cast<int *>(out), first_lanes(count / 4), v);
    alignas(32) uint8_t spill[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(spill), v);
    for (size_t i = count / 4 * 4; i < count; ++i) out[i] = spill[i];
  }

  // 24 bytes (loading 28) to 32 characters.
  static __m256i encode24(const uint8_t *in) {
    // Lane 0 takes input bytes 0-11, lane 1 bytes 12-23.
    __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    return encode_lanes(_mm256_shuffle_epi8(v, broadcast(Base64Lane::spread())));
  }

  // As encode24, for input whose four bytes before `in` may be read: a
  // load from in - 4 puts bytes 0-11 at 4-15 of lane 0 and bytes 12-23 at
  // 0-11 of lane 1, so no lane needs moving.
  // The shuffle rows are the two lanes, kept as written.
  // clang-format off
  static __m256i encode24_after4(const uint8_t *in) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in - 4));
    return encode_lanes(_mm256_shuffle_epi8(v, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,
                                                               14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5)));
  }  // clang-format on

  // Each lane's 12 bytes, spread as 4 groups of 3 in 4 bytes (b1 b0 b2 b1),
  // to their 16 characters.
  static __m256i encode_lanes(__m256i v) {
    __m256i t0 = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                    _mm256_set1_epi32(0x04000040));
    __m256i t1 = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                    _mm256_set1_epi32(0x01000010));
    __m256i values = _mm256_or_si256(t0, t1);
    // The offset of each value's range: 0 for A-Z, 1 for a-z, 2-11 for the
    // digits, 12 and 13 for + and / (values above 25 count one more).
    __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(values, _mm256_set1_epi8(51)),
                                    _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i offsets = broadcast(
        _mm_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0));
    return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
  }

  // 32 characters to 24 bytes (then 8 bytes of no meaning) in *bytes.
  // Returns a vector that is not all zeros when a character is outside the
  // alphabet.
  static __m256i decode32(__m256i c, __m256i *bytes) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    __m256i lo = _mm256_and_si256(c, nibble);
    __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(broadcast(Base64Lane::low_nibble_sets()), lo),
                         _mm256_shuffle_epi8(broadcast(Base64Lane::high_nibble_sets()), hi));
    __m256i roll =
        _mm256_shuffle_epi8(broadcast(Base64Lane::roll()),
                            _mm256_add_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), hi));
    __m256i values = _mm256_add_epi8(c, roll);
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    groups = _mm256_shuffle_epi8(groups, broadcast(Base64Lane::pack()));
    // 12 bytes at the start of each lane: bring them together.
    *bytes = _mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    return bad;
  }
};

}  // namespace

// What is too short for an AVX2 block may still fill SSSE3 ones.
using Avx2Set = BlockKernels<Avx2, Ssse3>;
const Kernels kAvx2Kernels = {"avx2", Avx2Set::hex_encode, Avx2Set::hex_decode,
                              Avx2Set::base64_encode, Avx2Set::base64_decode};

}  // namespace kivconv
