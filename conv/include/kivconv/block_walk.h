// How a SIMD kernel set walks a whole conversion with its block functions:
// blocks of the widest policy from the start, then blocks of the next one,
// then the scalar kernel for the rest and for whatever follows a block that
// holds a bad digit, so that every kernel set gives the scalar kernel's
// bytes and verdicts. Encoders handle the later parts first (their output
// lies at or beyond the input it comes from), decoders the earlier parts
// first (their output lies at or before it): same-record calls stay safe.
// Encoders whose output lies apart from their input walk forward.
//
// A block policy B provides, for each conversion, its block sizes (kHex, a
// HexBlocks; kBase64, a Base64Blocks) and a block function; decode blocks return false, storing
// nothing, when their text holds a byte the scalar kernel would refuse. It may also provide
// base64_encode_preceded, a block function that reads up to 4 bytes before
// its input, used wherever those bytes exist; and, where it can load and
// store part of a vector without touching the bytes beyond (masked moves),
// base64_encode_part and base64_decode_part, which take whole groups short
// of a block and so leave the scalar kernel no more than the last group.
//
// Everything here has internal linkage, for the reason given in
// kernels_ssse3_blocks.h: each including file has its own instruction set.
#ifndef KIVCONV_BLOCK_WALK_H
#define KIVCONV_BLOCK_WALK_H

#include "kivconv/kernels.h"

namespace kivconv {
namespace {

// A policy's hex block sizes, in bytes: the input one encode block takes,
// and the output one decode block writes.
struct HexBlocks {
  size_t encode_in, decode_out;
};

// A policy's Base64 block sizes, in bytes: the input one encode block takes
// (a multiple of 3) and how much it loads from its start; the text one
// decode block takes (a multiple of 4) and how much must be left from its
// start for it to run.
struct Base64Blocks {
  size_t encode_in, encode_load, decode_in, decode_min_left;
};

template <class... Bs>
void hex_encode_from(const uint8_t *in, size_t from, size_t n, char *out);

template <class B, class... Rest>
void hex_encode_blocks(const uint8_t *in, size_t from, size_t n, char *out) {
  size_t blocks = (n - from) / B::kHex.encode_in;
  hex_encode_from<Rest...>(in, from + blocks * B::kHex.encode_in, n, out);
  while (blocks-- > 0) {
    size_t at = from + blocks * B::kHex.encode_in;
    B::hex_encode(in + at, out + 2 * at);
  }
}

template <class... Bs>
void hex_encode_from(const uint8_t *in, size_t from, size_t n, char *out) {
  if constexpr (sizeof...(Bs) == 0)
    hex_encode(in + from, n - from, out + 2 * from);
  else
    hex_encode_blocks<Bs...>(in, from, n, out);
}

template <class... Bs>
size_t hex_decode_from(const char *in, size_t n, uint8_t *out, size_t k);

template <class B, class... Rest>
size_t hex_decode_blocks(const char *in, size_t n, uint8_t *out, size_t k) {
  while (n / 2 - k >= B::kHex.decode_out && B::hex_decode(in + 2 * k, out + k))
    k += B::kHex.decode_out;
  return hex_decode_from<Rest...>(in, n, out, k);
}

template <class... Bs>
size_t hex_decode_from(const char *in, size_t n, uint8_t *out, size_t k) {
  if constexpr (sizeof...(Bs) == 0)
    return k + hex_decode(in + 2 * k, n - 2 * k, out + k);
  else
    return hex_decode_blocks<Bs...>(in, n, out, k);
}

template <class... Bs>
void base64_encode_from(const uint8_t *in, size_t from, size_t n, char *out);

// `blocks` blocks of policy B from s to d. Forward where the output lies
// apart from the input, as memory streams best; backward where a
// same-record call puts the output at or beyond its input. A policy may have
// a faster block for input with 4 readable bytes before it: every block but
// one at the very start (`first_preceded` false).
template <class B>
void base64_encode_run(const uint8_t *s, char *d, size_t blocks, bool first_preceded,
                       bool forward) {
  constexpr size_t in_step = B::kBase64.encode_in, out_step = B::kBase64.encode_in / 3 * 4;
  const auto block = [](const uint8_t *from, char *to, bool preceded) {
    if constexpr (requires { B::base64_encode_preceded(from, to); }) {
      if (preceded) return B::base64_encode_preceded(from, to);
    }
    B::base64_encode(from, to);
  };
  if (blocks == 0) return;
  if (forward) {
    block(s, d, first_preceded);
#pragma GCC unroll 2
    for (size_t k = 1; k < blocks; ++k) block(s + k * in_step, d + k * out_step, true);
  } else {
    for (size_t k = blocks - 1; k > 0; --k) block(s + k * in_step, d + k * out_step, true);
    block(s, d, first_preceded);
  }
}

// The whole groups of in[from..n) in parts of at most one block, the last
// part first (see base64_encode_run), then the bytes of a last partial
// group, which come first of all, with the scalar kernel.
template <class B>
void base64_encode_parts(const uint8_t *in, size_t from, size_t n, char *out) {
  const size_t whole = from + (n - from) / 3 * 3;
  base64_encode(in + whole, n - whole, out + whole / 3 * 4);
  for (size_t end = whole; end > from;) {
    const size_t part = (end - from - 1) % B::kBase64.encode_in + 1;
    end -= part;
    B::base64_encode_part(in + end, part, out + end / 3 * 4);
  }
}

template <class B, class... Rest>
void base64_encode_blocks(const uint8_t *in, size_t from, size_t n, char *out) {
  // A block covers In bytes but loads Load: it runs only where those exist.
  size_t left = n - from;
  size_t blocks = left >= B::kBase64.encode_load
                      ? (left - B::kBase64.encode_load) / B::kBase64.encode_in + 1
                      : 0;
  if constexpr (requires { B::base64_encode_part(in, left, out); })
    base64_encode_parts<B>(in, from + blocks * B::kBase64.encode_in, n, out);
  else
    base64_encode_from<Rest...>(in, from + blocks * B::kBase64.encode_in, n, out);
  const auto in_at = reinterpret_cast<uintptr_t>(in), out_at = reinterpret_cast<uintptr_t>(out);
  const bool apart = out_at >= in_at + n || out_at + (n + 2) / 3 * 4 <= in_at;
  // `from` and every block size are multiples of 3: a block's text starts
  // at its bytes' offset / 3 * 4.
  base64_encode_run<B>(in + from, out + from / 3 * 4, blocks, from >= 4, apart);
}

template <class... Bs>
void base64_encode_from(const uint8_t *in, size_t from, size_t n, char *out) {
  if constexpr (sizeof...(Bs) == 0)
    base64_encode(in + from, n - from, out + from / 3 * 4);
  else
    base64_encode_blocks<Bs...>(in, from, n, out);
}

template <class... Bs>
bool base64_decode_from(const char *in, size_t n, uint8_t *out, size_t j, size_t *len);

// The cache line, the unit in which memory streams.
constexpr uintptr_t kCacheLine = 64;

// How far ahead of its block an encode block asks for its input: bytes
// that the caches no longer hold (a megabyte, say) otherwise come in too
// late for the processor's own prefetch. A prefetch never faults, so it
// may point past the input.
constexpr size_t kEncodePrefetchAhead = 12 * kCacheLine;

// The characters before `text` reaches a cache line: 0 where it is there
// already or cannot reach one in whole groups.
inline size_t base64_decode_to_line(const char *text) {
  const size_t to_line = (kCacheLine - reinterpret_cast<uintptr_t>(text) % kCacheLine) % kCacheLine;
  return to_line % 4 == 0 ? to_line : 0;
}

template <class B, class... Rest>
bool base64_decode_blocks(const char *in, size_t n, uint8_t *out, size_t j, size_t *len) {
  // A block stores a full vector: it runs only while enough text follows
  // for that store to stay inside the output, and never on the last group.
  // Where a policy has parts, one first brings the blocks' loads to whole
  // cache lines: text streams faster from memory so.
  if constexpr (requires { B::base64_decode_part(in, n, out); }) {
    const size_t lead = base64_decode_to_line(in + j);
    if (lead > 0 && n - j >= lead + B::kBase64.decode_min_left &&
        B::base64_decode_part(in + j, lead, out + j / 4 * 3))
      j += lead;
  }
  while (n - j >= B::kBase64.decode_min_left && B::base64_decode(in + j, out + j / 4 * 3))
    j += B::kBase64.decode_in;
  if constexpr (requires { B::base64_decode_part(in, n, out); }) {
    // What is too short for a block, in parts, unless a block refused its
    // text. Parts refuse '=' as blocks do: a padded last group is left to
    // the scalar kernel at once.
    const size_t end = n - j >= 4 && in[n - 1] == '=' ? n - 4 : n;
    while (j < end && n - j < B::kBase64.decode_min_left) {
      const size_t part = end - j < B::kBase64.decode_in ? end - j : B::kBase64.decode_in;
      if (!B::base64_decode_part(in + j, part, out + j / 4 * 3)) break;
      j += part;
    }
  }
  return base64_decode_from<Rest...>(in, n, out, j, len);
}

template <class... Bs>
bool base64_decode_from(const char *in, size_t n, uint8_t *out, size_t j, size_t *len) {
  if constexpr (sizeof...(Bs) == 0) {
    size_t tail = 0;
    bool ok = base64_decode(in + j, n - j, out + j / 4 * 3, &tail);
    *len = j / 4 * 3 + tail;
    return ok;
  } else {
    return base64_decode_blocks<Bs...>(in, n, out, j, len);
  }
}

// The kernel set of a list of block policies, widest first.
template <class... Bs>
struct BlockKernels {
  static void hex_encode(const uint8_t *in, size_t n, char *out) {
    hex_encode_from<Bs...>(in, 0, n, out);
  }
  static size_t hex_decode(const char *in, size_t n, uint8_t *out) {
    return hex_decode_from<Bs...>(in, n, out, 0);
  }
  static void base64_encode(const uint8_t *in, size_t n, char *out) {
    base64_encode_from<Bs...>(in, 0, n, out);
  }
  static bool base64_decode(const char *in, size_t n, uint8_t *out, size_t *len) {
    return base64_decode_from<Bs...>(in, n, out, 0, len);
  }
};

}  // namespace
}  // namespace kivconv

#endif
