// Internal helpers shared by the dyn operations. Every change to a record's
// bytes goes through assign, append or splice (or their variants below), so
// the read cursor, the store hint and the mark index can never point into
// text that has changed.
#ifndef KIV_DYN_INTERNAL_H
#define KIV_DYN_INTERNAL_H

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kiv.h"

namespace kiv {

struct Lexer;
struct ClassIndex;

// Releases what parse_lex attached to a parse result (rule_parser.cc).
void free_class_index(ClassIndex *index);

// Where a field or value lies in a text. Sixteen bytes, so that it comes
// back from a call in registers. A separator of 0 is no separator.
struct Span {
  int64_t off = 0;
  int64_t len = -1;  // -1: the text lacks it
  bool found() const { return len >= 0; }
};

// Makes the elements a vector adds by resize without writing them: for
// tables written in full right after they grow, where zeroing first would
// touch every page twice.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

// Where every field and value of a record lies under the marks 254 and
// 253, so that repeated lookups in one record (a token record is read
// several times per line) cost O(1) after one pass. Values are counted
// across fields, and value i starts one past the mark that ends value i - 1.
// Offsets take four bytes and value counts fit an int32: a record of 2 GiB
// or more is never indexed, and its lookups scan. A record of many values
// keeps the start of one value in kSparseStep, and a lookup walks at most
// kSparseStep - 1 marks from there: a long line of short tokens would
// otherwise need more room for its index than for its text.
inline bool is_mark(char c) {
  return static_cast<uint8_t>(c) == KIV_VALUE_MARK || static_cast<uint8_t>(c) == KIV_FIELD_MARK;
}

struct MarkIndex {
  static constexpr int64_t kDenseValues = int64_t{1} << 20;
  static constexpr int kSparseShift = 4;  // kSparseStep = 16
  static bool fits(int64_t len) { return len < int64_t{INT32_MAX}; }
  // The shift for a record of `values` values: 0 keeps every start.
  static int shift_for(int64_t values) { return values > kDenseValues ? kSparseShift : 0; }

  bool valid = false;
  int shift = 0;
  int64_t len = 0;  // of the record indexed
  // the start of every (1 << shift)-th value
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> value_start;
  std::vector<int32_t> first_value;  // per field: the index of its first value, then the count

  // Field `field`, value `value` (0: the whole field) of the record `data`
  // that was indexed, when the record has it.
  Span item(const char *data, int32_t field, int32_t value) const {
    const auto fields = static_cast<int32_t>(first_value.size()) - 1;
    if (field < 1 || field > fields || value < 0) return Span{};
    const int32_t first = first_value[static_cast<size_t>(field - 1)];
    const int32_t count = first_value[static_cast<size_t>(field)] - first;
    if (value > count) return Span{};
    const int32_t from = value == 0 ? first : first + value - 1;
    const int32_t to = value == 0 ? first + count : first + value;
    const int64_t off = start_of(data, from);
    return Span{off, start_of(data, to) - 1 - off};
  }

 private:
  // Where value i starts; the last value's end plus 2 for i = the count.
  int64_t start_of(const char *data, int32_t i) const {
    if (i == first_value.back()) return len + 1;
    int64_t off = value_start[static_cast<size_t>(i >> shift)];
    for (int32_t skip = i & ((1 << shift) - 1); skip > 0; --skip)
      while (!is_mark(data[off++])) {
      }
    return off;
  }
};

// Position state kept beside a record's bytes, made on first use and
// released by dynFree together with the lexer it may carry.
struct DynExt {
  int64_t cursor = 0;             // dynRemove: offset of the next item
  int32_t hint_field = 0;         // dynStoreSz: last field stored (0: no hint)
  int32_t hint_fs = -1;           // ... with this field separator
  int64_t hint_off = 0;           // ... starting at this offset
  int64_t hint_end = 0;           // ... and ending here (a separator or the end)
  MarkIndex marks;                // lookups under the marks, once built
  Lexer *lexer = nullptr;         // lire_regles_lex: compiled tables
  ClassIndex *classes = nullptr;  // parse_lex: the result's class names and codes
};

// Makes a record's position state; nullptr when the allocation fails.
DynExt *make_ext(dyn *d);
// Returns the record's position state, making it if needed; nullptr only
// when that allocation fails.
inline DynExt *ext_of(dyn *d) {
  return d->ext != nullptr ? static_cast<DynExt *>(d->ext) : make_ext(d);
}

// Counts, per thread, the records that could not get the room they needed
// (dynAllocFailures reads it): a caller that ignores a failed call can
// still learn that its result is incomplete.
void note_alloc_failure();

// Runs the body of an exported call and turns an allocation failure thrown
// inside it (by a standard container) into the call's `failed` result,
// counted like any other: no exception ever leaves the library. Bodies
// make their allocations before they change a record, so the records stay
// valid.
template <class Result, class Body>
Result guarded(Result failed, Body &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
  } catch (const std::length_error &) {
  }
  note_alloc_failure();
  return failed;
}

// Makes room for n bytes plus the NUL, keeping bytes and length. A failure
// is counted by note_alloc_failure.
bool grow(dyn *d, int64_t n);
inline bool reserve(dyn *d, int64_t n) { return (n <= d->cap && n >= 0) || grow(d, n); }

// Drops the cursor, the store hint and the mark index after a change of
// the bytes.
inline void forget_positions(dyn *d) {
  if (d->ext == nullptr) return;
  auto *x = static_cast<DynExt *>(d->ext);
  x->cursor = 0;
  x->hint_field = 0;
  x->marks.valid = false;
}

// d := n bytes at p, the general case of assign.
bool assign_any(dyn *d, const char *p, int64_t n);
// d := d followed by n bytes at p. p may point into d.
bool append(dyn *d, const char *p, int64_t n);
// d := d followed by `pad` bytes `fill`, then n bytes at p. p may point into d.
bool append_filled(dyn *d, char fill, int64_t pad, const char *p, int64_t n);
// Replaces old_n bytes at off with n bytes at p. p may point into d.
bool splice(dyn *d, int64_t off, int64_t old_n, const char *p, int64_t n);

inline std::string_view view(const dyn *d) {
  return std::string_view(d->data, static_cast<size_t>(d->len));
}

// Field `field`, value `value` (0: the whole field) under the marks 254
// and 253, through the record's mark index when it has position state
// (building the index first).
Span indexed_item(const dyn *d, int32_t field, int32_t value);
// indexed_item, inline while the index is already built.
inline Span marked_item(const dyn *d, int32_t field, int32_t value) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  if (x != nullptr && x->marks.valid) return x->marks.item(d->data, field, value);
  return indexed_item(d, field, value);
}

// The value of an optional sign and decimal digits; 0 for anything else,
// a value outside the 64-bit range included.
int64_t decimal_value(std::string_view t);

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

// Copies n bytes between buffers that do not overlap. Most copies here
// are a short line or value: those stay inline instead of calling memcpy,
// as two fixed-size copies that overlap in the middle.
inline void copy_bytes(char *dst, const char *src, int64_t n) {
  if (n > 32) {
    __builtin_memcpy(dst, src, static_cast<size_t>(n));
  } else if (n >= 16) {
    __builtin_memcpy(dst, src, 16);
    __builtin_memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    __builtin_memcpy(dst, src, 8);
    __builtin_memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    __builtin_memcpy(dst, src, 4);
    __builtin_memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

inline bool points_into(const dyn *d, const char *p) {
  return d->cap > 0 && p >= d->data && p <= d->data + d->cap;
}

// d := n bytes at p. p may point into d. Inline when d has the room and p
// lies elsewhere, as for most values and lines taken out of a record.
inline bool assign(dyn *d, const char *p, int64_t n) {
  if (n < 0 || n > d->cap || d->cap == 0 || points_into(d, p)) return assign_any(d, p, n);
  copy_bytes(d->data, p, n);
  d->len = n;
  d->data[n] = 0;
  forget_positions(d);
  return true;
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

// Length of a byte argument given as count, where -1 means up to the NUL.
int64_t count_or_strlen(const char *p, int64_t count);

}  // namespace kiv

#endif
