// Two-level arrays: fields and values inside a dyn, and the item cursor.
#include <algorithm>
#include <cstring>
#include <string>

#include "digits.h"
#include "dyn_storage.h"

namespace kiv {
namespace {

// Builds the index of a record that MarkIndex::fits.
void build_mark_index(const dyn *d, MarkIndex *ix) {
  const char *p = d->data;
  const int64_t values = 1 + std::count_if(p, p + d->len, [](char c) { return is_mark(c); });
  ix->begin(values, 1);
  ix->note_value(0, 0);
  int32_t value = 0;
  for (int64_t i = 0; i < d->len; ++i) {
    if (!is_mark(p[i])) continue;
    ++value;
    if (static_cast<uint8_t>(p[i]) == KIV_FIELD_MARK) ix->note_field(value);
    ix->note_value(value, i + 1);
  }
  ix->publish(d->len, value + 1);
}

// The position (from 1) of the first item of `items` under `sep` (none
// when !has_sep: the whole is one item) equal to `want`, or 0. Searches the
// text for `want` and checks that a separator or an end bounds it, instead
// of cutting every item.
int32_t locate_item(std::string_view items, std::string_view want, char sep, bool has_sep) {
  if (!has_sep) return items == want ? 1 : 0;
  if (want.find(sep) != std::string_view::npos) return 0;  // never a whole item
  for (size_t at = items.find(want); at != std::string_view::npos; at = items.find(want, at + 1)) {
    const size_t after = at + want.size();
    if ((at == 0 || items[at - 1] == sep) && (after == items.size() || items[after] == sep))
      return 1 + static_cast<int32_t>(
                     std::count(items.begin(), items.begin() + static_cast<ptrdiff_t>(at), sep));
  }
  return 0;
}

}  // namespace

// Kept out of the lookups that inline marked_item: building an index is
// their rare path, and inlined it would cost every lookup registers.
[[gnu::noinline]] Span indexed_item(const dyn *d, int32_t field, int32_t value) {
  auto *x = static_cast<DynExt *>(d->ext);
  if (x == nullptr || !MarkIndex::fits(d->len))
    return item_span(view(d), field, value, KIV_FIELD_MARK, KIV_VALUE_MARK);
  if (!x->marks.valid()) build_mark_index(d, &x->marks);
  return x->marks.item(d->data, field, value);
}

}  // namespace kiv

using namespace kiv;

namespace {

// Span of `count` consecutive items from `first` (count >= 1): the first
// item's start up to the end of the last one present.
Span run_span(std::string_view s, Span first, int64_t limit, int32_t count, int32_t sep) {
  Span r = first;
  std::string_view part = s.substr(0, static_cast<size_t>(limit));
  for (int32_t i = 1; i < count && r.off + r.len < limit; ++i) {
    int64_t next = r.off + r.len + 1;
    r.len = next_sep(part, next, sep) - r.off;
  }
  return r;
}

// Finds where field `field` starts; when the record has fewer fields,
// *off is its end. Returns how many fields lie up to *off (field itself
// when found). The hint of the last field stored, its start and end, lets
// line after line be stored without a rescan.
int32_t find_field(const dyn *d, int32_t field, int32_t fs, int64_t *off) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  std::string_view s = view(d);
  int64_t at = 0;
  int32_t have = 1;
  if (x != nullptr && x->hint_field > 0 && x->hint_field <= field && x->hint_fs == fs) {
    at = x->hint_off;
    have = x->hint_field;
    if (have < field) {
      if (x->hint_end >= d->len) {
        *off = d->len;
        return have;
      }
      at = x->hint_end + 1;
      ++have;
    }
  }
  while (have < field) {
    int64_t p = next_sep(s, at, fs);
    if (p >= d->len) {
      *off = d->len;
      return have;
    }
    at = p + 1;
    ++have;
  }
  *off = at;
  return have;
}

// Remembers where field `field` now starts and ends. The end is searched
// for: the bytes just stored may hold the separator themselves.
void remember_field(dyn *d, int32_t field, int32_t fs, int64_t off) {
  DynExt *x = ext_of(d);
  if (x == nullptr) return;
  x->hint_field = field;
  x->hint_fs = fs;
  x->hint_off = off;
  x->hint_end = next_sep_in(d, off, fs);
}

// Whether field `field` under fs comes right after the last field stored,
// which ends the record: an output written line by line.
bool follows_last_field(const dyn *d, int32_t field, int32_t fs) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  return x != nullptr && x->hint_field > 0 && x->hint_field == field - 1 && x->hint_fs == fs &&
         x->hint_end >= d->len;
}

// dynStoreSz in general: field `field`, or value `value` of it, := n bytes.
[[gnu::noinline]] int32_t store_item(dyn *d, int32_t field, int32_t value, const char *bytes,
                                     int64_t n, int32_t fs, int32_t vs) {
  std::string held;
  if (bytes != nullptr && points_into(d, bytes)) {
    held.assign(bytes, static_cast<size_t>(n));  // the store may move d's bytes
    bytes = held.data();
  }
  int64_t off;
  const int32_t have = find_field(d, field, fs, &off);
  if (have < field) {
    // The missing fields are made by their separators.
    const int64_t pad = field - have;
    if (value == 0) {
      if (!append_filled(d, static_cast<char>(fs), pad, bytes, n)) return -1;
      remember_field(d, field, fs, d->len - n);
      return 0;
    }
    if (!append_filled(d, static_cast<char>(fs), pad, nullptr, 0)) return -1;
    off = d->len;
  }
  int64_t flen = next_sep(view(d), off, fs) - off;
  int64_t at = off, old_n = flen;
  std::string value_bytes;
  if (value > 0) {
    Span v = value_span(view(d), Span{off, flen}, value, vs);
    if (v.found()) {
      at = v.off;
      old_n = v.len;
    } else {
      // Pad the field with the separators of the values it lacks.
      if (vs == 0) return -1;
      int64_t have = 1 + static_cast<int64_t>(std::count(d->data + off, d->data + off + flen,
                                                         static_cast<char>(vs)));
      value_bytes.assign(static_cast<size_t>(value - have), static_cast<char>(vs));
      value_bytes.append(bytes ? bytes : "", static_cast<size_t>(n));
      at = off + flen;
      old_n = 0;
      bytes = value_bytes.data();
      n = static_cast<int64_t>(value_bytes.size());
    }
  }
  if (!splice(d, at, old_n, bytes, n)) return -1;
  remember_field(d, field, fs, off);
  return 0;
}

// dynStoreSz of the field right after the last one stored, which ends the
// record (an output written line by line): its separator and bytes are
// appended and the hint moves to them, in one step with no call between.
// `bytes` lies outside d. False, with d unchanged, when d lacks the room:
// the general path then grows it.
bool append_field(dyn *d, DynExt *x, int32_t field, int32_t fs, const char *bytes, int64_t n) {
  const int64_t off = d->len + 1;
  if (off + n > d->cap) return false;
  d->data[off - 1] = static_cast<char>(fs);
  copy_bytes(d->data + off, bytes, n);
  set_written_length(d, off + n);
  x->hint_field = field;
  x->hint_fs = fs;
  x->hint_off = off;
  // The bytes just stored may hold the separator themselves. They are
  // searched where they came from: a search of d would read the room past
  // them, which an output written line by line has not touched yet, and
  // wait for memory that the stores of the next lines would not wait for.
  const void *sep = fs == 0 ? nullptr : std::memchr(bytes, fs, static_cast<size_t>(n));
  x->hint_end = sep != nullptr ? off + (static_cast<const char *>(sep) - bytes) : off + n;
  return true;
}

// dynRemove in general: rewinding, an item taken into the record itself,
// a record without position state yet.
[[gnu::noinline]] int32_t remove_item(dyn *src, dyn *dst, int32_t sep, int32_t mode) {
  return guarded(-1, [&]() -> int32_t {
    DynExt *x = ext_of(src);
    if (x == nullptr) return -1;
    if (mode == -1) {
      x->cursor = 0;
      return 0;
    }
    if (x->cursor >= src->len) return -1;
    int64_t from = x->cursor;
    int64_t stop = next_sep_in(src, from, sep);
    // dst may be src itself: take the item before touching anything.
    std::string_view item(src->data + from, static_cast<size_t>(stop - from));
    int32_t ended_at_sep = stop < src->len ? 1 : 0;
    int64_t next = stop + ended_at_sep;
    if (dst == src) {
      std::string copy(item);
      if (!assign(dst, copy.data(), static_cast<int64_t>(copy.size()))) return -1;
      return ended_at_sep;
    }
    if (dst != nullptr && !assign_from(dst, src, item.data(), static_cast<int64_t>(item.size())))
      return -1;
    x->cursor = next;
    return ended_at_sep;
  });
}

// dynExtractSubFieldAsNumber for the usual value of a token record: one
// to eight digits, in a record whose index keeps every value's start,
// with a block readable from the value on, copied to a scratch that is
// another record with a block of room. False when any of that is not so:
// the general path then gives the result, the same one.
inline bool extract_short_number(const dyn *src, int32_t field, int32_t value, dyn *scratch,
                                 int64_t *number) {
  const auto *x = static_cast<const DynExt *>(src->ext);
  Span v;
  if (x == nullptr || !x->marks.valid() || !x->marks.dense_value(field, value, &v) || v.len < 1 ||
      v.len > 8)
    return false;
  const char *text = src->data + v.off;
  // A block from the value on covers the word the digits are read from.
  if (text + kBlock > src->data + readable(src)) return false;
  if (scratch != nullptr && (scratch == src || scratch->cap + 1 < kBlock)) return false;
  uint64_t magnitude;
  if (read_short_decimal(std::string_view(text, static_cast<size_t>(v.len)), INT64_MAX,
                         &magnitude) != DecimalRead::ok)
    return false;  // a sign, or no number: the general path reads it
  if (scratch != nullptr) {
    __builtin_memcpy(scratch->data, text, kBlock);
    set_written_length(scratch, v.len);
  }
  *number = static_cast<int64_t>(magnitude);
  return true;
}

// dynExtractSubFieldAsNumber in general.
[[gnu::noinline]] int64_t extract_number(const dyn *src, int32_t field, int32_t value,
                                         dyn *scratch) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    Span v = marked_item(src, field, value);
    if (!v.found()) v = Span{0, 0};
    const char *text = src->data + v.off;
    // Text that is no number, or one outside the 64-bit range, leaves 0.
    int64_t number = 0;
    read_signed_decimal(std::string_view(text, static_cast<size_t>(v.len)), true, INT64_MAX,
                        &number, src->data + readable(src) - text);
    // Last: scratch may be src itself, whose bytes the copy moves.
    if (scratch != nullptr) assign_from(scratch, src, text, v.len);
    return number;
  });
}

// dynDcount in general: under other separators, or building the index.
[[gnu::noinline]] int32_t count_values(const dyn *d, int32_t vs, int32_t field, int32_t fs) {
  return guarded(0, [&]() -> int32_t {
    std::string_view s = view(d);
    const bool marks = fs == KIV_FIELD_MARK && vs == KIV_VALUE_MARK;
    Span f = marks ? marked_item(d, field, 0) : field_span(s, field, fs);
    if (!f.found() || f.len == 0) return 0;
    if (vs == 0) return 1;
    if (marks && d->ext != nullptr && static_cast<const DynExt *>(d->ext)->marks.valid()) {
      // marked_item has just built the index, if the record fits one.
      return static_cast<const DynExt *>(d->ext)->marks.value_count(field);
    }
    const char *p = s.data() + f.off;
    const int64_t values =
        1 + static_cast<int64_t>(std::count(p, p + f.len, static_cast<char>(vs)));
    return values > INT32_MAX ? -1 : static_cast<int32_t>(values);
  });
}

}  // namespace

extern "C" {

int32_t dynField(struct env *, const dyn *src, dyn *dst, int32_t field, int32_t value, int32_t fs,
                 int32_t vs, int32_t count) {
  return guarded(-1, [&]() -> int32_t {
    std::string_view s = view(src);
    if (count < 1) count = 1;
    Span f = field_span(s, field, fs);
    Span r;
    if (value == 0) {
      r = f.found() ? run_span(s, f, static_cast<int64_t>(s.size()), count, fs) : f;
    } else {
      Span v = value_span(s, f, value, vs);
      r = v.found() ? run_span(s, v, f.off + f.len, count, vs) : v;
    }
    if (!r.found()) return assign(dst, "", 0) ? 0 : -1;
    return assign_from(dst, src, src->data + r.off, r.len) ? 0 : -1;
  });
}

int32_t dynStoreSz(struct env *, dyn *d, int32_t field, int32_t value, const char *bytes,
                   int32_t count, int32_t fs, int32_t vs) {
  if (field < 1 || value < 0) return -1;
  const int64_t n = count_or_strlen(bytes, count);
  if (n < 0) return -1;
  if (value == 0 && follows_last_field(d, field, fs) && !points_into(d, bytes) &&
      append_field(d, static_cast<DynExt *>(d->ext), field, fs, bytes, n))
    return 0;
  return guarded(-1, [&]() -> int32_t { return store_item(d, field, value, bytes, n, fs, vs); });
}

int32_t dynLocateSz(struct env *, const dyn *d, const char *text, int32_t vs, int32_t field,
                    int32_t fs) {
  return guarded(0, [&]() -> int32_t {
    std::string_view s = view(d);
    Span f = field_span(s, field, fs);
    if (!f.found()) return 0;
    const std::string_view want(text ? text : ""),
        items = s.substr(static_cast<size_t>(f.off), static_cast<size_t>(f.len));
    return locate_item(items, want, static_cast<char>(vs), vs != 0);
  });
}

int32_t dynDcount(struct env *, const dyn *d, int32_t vs, int32_t field, int32_t fs) {
  const auto *x = static_cast<const DynExt *>(d->ext);
  if (fs == KIV_FIELD_MARK && vs == KIV_VALUE_MARK && x != nullptr && x->marks.valid())
    return x->marks.values_in(d->data, field);
  return count_values(d, vs, field, fs);
}

int32_t dynRemove(struct env *, dyn *src, dyn *dst, int32_t sep, int32_t mode) {
  // The next item taken into another record, line after line.
  auto *x = static_cast<DynExt *>(src->ext);
  if (mode != -1 && x != nullptr && dst != nullptr && x->cursor < src->len) {
    const int64_t from = x->cursor, stop = next_sep_in(src, from, sep);
    if (assign_block(dst, src, src->data + from, stop - from)) {
      const int32_t ended_at_sep = stop < src->len ? 1 : 0;
      x->cursor = stop + ended_at_sep;
      return ended_at_sep;
    }
  }
  return remove_item(src, dst, sep, mode);
}

int64_t dynExtractSubFieldAsNumber(struct env *, const dyn *src, int32_t field, int32_t value,
                                   dyn *scratch) {
  int64_t number;
  if (extract_short_number(src, field, value, scratch, &number)) return number;
  return extract_number(src, field, value, scratch);
}

}  // extern "C"
