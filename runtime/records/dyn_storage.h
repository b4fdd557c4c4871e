// The room of a record and every write of its bytes. Every change to a
// record's bytes goes through assign, append or splice (or their variants
// below); code that fills the room `reserve` made by itself ends with
// set_written_length, the one place that sets a record's length, its NUL
// and drops its positions. So the read cursor, the store hint and the mark
// index can never point into text that has changed.
#ifndef KIV_DYN_STORAGE_H
#define KIV_DYN_STORAGE_H

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "dyn_ext.h"
#include "kiv.h"
#include "spans.h"

namespace kiv {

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

// Ends a write of the record's bytes: its length n, the NUL after them in
// a record with room, and the positions that pointed into the old bytes
// forgotten.
inline void set_written_length(dyn *d, int64_t n) {
  d->len = n;
  if (d->cap > 0) d->data[n] = 0;
  forget_positions(d);
}

inline bool points_into(const dyn *d, const char *p) {
  return d->cap > 0 && p >= d->data && p <= d->data + d->cap;
}

// d := n bytes at p. p may point into d. Inline when d has the room and p
// lies elsewhere, as for most values and lines taken out of a record.
inline bool assign(dyn *d, const char *p, int64_t n) {
  if (n < 0 || n > d->cap || d->cap == 0 || points_into(d, p)) return assign_any(d, p, n);
  copy_bytes(d->data, p, n);
  set_written_length(d, n);
  return true;
}

// The bytes that may be read from d->data on: its room and the NUL, or
// the text and its NUL in a record without room of its own.
inline int64_t readable(const dyn *d) { return d->cap > 0 ? d->cap + 1 : d->len + 1; }

// Offset of the next byte `sep` at or after `from` in d's text, or its
// length: next_sep, reading whole blocks of the record's room.
inline int64_t next_sep_in(const dyn *d, int64_t from, int32_t sep) {
  if (sep == 0) return d->len;
  return find_byte_in_room(d->data + from, d->data + d->len, d->data + readable(d),
                           static_cast<char>(sep)) -
         d->data;
}

// Copies of fewer bytes than this between records with room for a block
// move the whole block, whatever their length.
constexpr int64_t kBlock = 64;

// d := n bytes at p, which lie in the record `from`, when that can be done
// by copying one block; false, with d unchanged, otherwise. Values and
// lines taken out of a record are mostly short, and of lengths that vary
// from one to the next: while both records have room for a block, the
// block is copied (the bytes past n are then dropped), which costs no
// branch on the length that the processor could mispredict, and no call:
// the calls below try it inline before their general path.
inline bool assign_block(dyn *d, const dyn *from, const char *p, int64_t n) {
  // n stays below the block, so that a record with a block of room keeps
  // room for the NUL after the text too.
  if (n >= 0 && n < kBlock && d != from && d->cap + 1 >= kBlock &&
      p + kBlock <= from->data + readable(from)) {
    __builtin_memcpy(d->data, p, kBlock);
    set_written_length(d, n);
    return true;
  }
  return false;
}

// assign_block, else the copy of n bytes whatever the records' room.
inline bool assign_from(dyn *d, const dyn *from, const char *p, int64_t n) {
  return assign_block(d, from, p, n) || assign(d, p, n);
}

// Length of a byte argument given as count, where -1 means up to the NUL.
inline int64_t count_or_strlen(const char *p, int64_t count) {
  if (p == nullptr) return 0;
  return count == -1 ? static_cast<int64_t>(__builtin_strlen(p)) : count;
}

}  // namespace kiv

#endif
