// Text operations on dyn records: substrings, search and replace, padding,
// trimming and number conversion.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "digits.h"
#include "dyn_storage.h"

using namespace kiv;

namespace {

// Offset of the first occurrence of `pat` in s at or after `from`, or -1.
int64_t find_from(std::string_view s, std::string_view pat, int64_t from) {
  size_t at = s.find(pat, static_cast<size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether some occurrences of `pat` can overlap: a proper prefix of it is
// also a suffix. Occurrences of a pattern that cannot are the same found
// from the left or from the right.
bool can_overlap(std::string_view pat) {
  for (size_t k = 1; k < pat.size(); ++k)
    if (pat.substr(0, k) == pat.substr(pat.size() - k)) return true;
  return false;
}

// How many occurrences of `from` (not empty) in s, left to right without
// overlap, a replacement of at most `limit` of them (every one for 0)
// takes; *end is where the last one taken ends.
int64_t occurrences(std::string_view s, std::string_view from, int32_t limit, int64_t *end) {
  int64_t done = 0;
  *end = 0;
  for (int64_t hit; (limit == 0 || done < limit) && (hit = find_from(s, from, *end)) >= 0; ++done)
    *end = hit + static_cast<int64_t>(from.size());
  return done;
}

// Replaces in d's own room the first `count` occurrences of `from` (not
// empty), left to right without overlap, with `to`, the last ending at
// `end`: a text that shrinks is rewritten from the left, one that grows
// gets its room once and is rewritten from the right (`from` must then be
// a pattern whose occurrences cannot overlap, found alike from either
// side), so that no copy of a large text is made. False when the room
// cannot be had (d unchanged). Neither text may lie in d's room.
bool replace_in_place(dyn *d, std::string_view from, std::string_view to, int64_t count,
                      int64_t end) {
  const int64_t len = d->len, pat = static_cast<int64_t>(from.size()),
                rep = static_cast<int64_t>(to.size()), new_len = len + count * (rep - pat);
  // A record without room of its own gets one: its bytes are not ours.
  if (!reserve(d, std::max(len, new_len))) return false;
  char *const data = d->data;
  const std::string_view text = view(d);
  if (rep <= pat) {
    int64_t at = 0, w = 0;  // read and write ends: the write never passes the read
    for (int64_t k = 0; k < count; ++k) {
      const int64_t hit = find_from(text, from, at);
      std::memmove(data + w, data + at, static_cast<size_t>(hit - at));
      w += hit - at;
      std::memcpy(data + w, to.data(), static_cast<size_t>(rep));
      w += rep;
      at = hit + pat;
    }
    std::memmove(data + w, data + at, static_cast<size_t>(len - at));
  } else {
    int64_t r = end, w = new_len - (len - end);  // read and write starts, moving left
    std::memmove(data + w, data + r, static_cast<size_t>(len - r));
    for (int64_t k = 0; k < count; ++k) {
      const auto hit = static_cast<int64_t>(text.rfind(from, static_cast<size_t>(r - pat)));
      const int64_t kept = r - (hit + pat);
      w -= kept;
      std::memmove(data + w, data + hit + pat, static_cast<size_t>(kept));
      w -= rep;
      std::memcpy(data + w, to.data(), static_cast<size_t>(rep));
      r = hit;
    }
  }
  set_written_length(d, new_len);
  return true;
}

// Replaces the occurrences of `from` (not empty) in d with `to`, left to
// right without overlap, at most `limit` of them (every one for 0); returns
// how many (INT32_MAX for more), or -1 when memory ran out (d unchanged). Either text may lie in
// d's room. Only a growing replacement of a pattern whose occurrences can
// overlap builds the new text in a copy, sized once.
int32_t replace(dyn *d, std::string_view from, std::string_view to, int32_t limit) {
  const std::string pat(from), rep(to);
  int64_t end;
  const int64_t count = occurrences(view(d), pat, limit, &end);
  const auto done = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  if (count == 0) return 0;
  if (rep.size() <= pat.size() || !can_overlap(pat))
    return replace_in_place(d, pat, rep, count, end) ? done : -1;
  const std::string_view s = view(d);
  std::string out;
  out.reserve(s.size() + static_cast<size_t>(count) * (rep.size() - pat.size()));
  int64_t at = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t hit = find_from(s, pat, at);
    out.append(s.substr(static_cast<size_t>(at), static_cast<size_t>(hit - at)));
    out.append(rep);
    at = hit + static_cast<int64_t>(pat.size());
  }
  out.append(s.substr(static_cast<size_t>(at)));
  return assign(d, out.data(), static_cast<int64_t>(out.size())) ? done : -1;
}

char fill_byte(const char *fill) { return fill != nullptr && fill[0] != 0 ? fill[0] : ' '; }

bool is_right(const char *align) { return align != nullptr && align[0] == 'R'; }

// dynFmt of a text and fill of a block or less each, into another record
// with room for the width and a block more.
inline void fill_as_blocks(const dyn *src, dyn *dst, const char *align, const char *fill,
                           int64_t pad) {
  char filler[kBlock];
  __builtin_memset(filler, fill_byte(fill), kBlock);
  char *out = dst->data;
  if (is_right(align)) {
    __builtin_memcpy(out, filler, kBlock);
    __builtin_memcpy(out + pad, src->data, kBlock);
  } else {
    __builtin_memcpy(out, src->data, kBlock);
    __builtin_memcpy(out + src->len, filler, kBlock);
  }
  set_written_length(dst, src->len + pad);
}

// dynSubstr in general.
[[gnu::noinline]] int32_t substr_of(const dyn *src, dyn *dst, int32_t start, int32_t count,
                                    int32_t field, int32_t value, int32_t fs, int32_t vs) {
  return guarded(-1, [&]() -> int32_t {
    // The first field whole, the usual case, is found in the record's room.
    const Span item = field == 1 && value == 0 ? Span{0, next_sep_in(src, 0, fs)}
                                               : item_span(view(src), field, value, fs, vs);
    if (!item.found() || start < 0 || count < 0 || start >= item.len)
      return assign(dst, "", 0) ? 0 : -1;
    int64_t n = item.len - start;
    if (count < n) n = count;
    return assign_from(dst, src, src->data + item.off + start, n) ? 0 : -1;
  });
}

}  // namespace

extern "C" {

int32_t dynSubstr(struct env *, const dyn *src, dyn *dst, int32_t start, int32_t count,
                  int32_t field, int32_t value, int32_t fs, int32_t vs) {
  // A short piece of the first field whole (a line's code or comment),
  // found in the record's room and copied as one block.
  if (field == 1 && value == 0 && start >= 0 && count >= 0) {
    const int64_t end = next_sep_in(src, 0, fs);
    if (start < end &&
        assign_block(dst, src, src->data + start, std::min<int64_t>(end - start, count)))
      return 0;
  }
  return substr_of(src, dst, start, count, field, value, fs, vs);
}

int32_t dynErase(struct env *, dyn *d, const char *text) {
  return guarded(-1, [&]() -> int32_t {
    const std::string_view pat(text ? text : "");
    return pat.empty() || replace(d, pat, "", 0) >= 0 ? 0 : -1;
  });
}

int32_t dynIndexSz(struct env *, const dyn *d, const char *text, int32_t tlen, int32_t occurrence) {
  if (text == nullptr || tlen <= 0 || occurrence < 1) return -1;
  std::string_view s = view(d), pat(text, static_cast<size_t>(tlen));
  int64_t at = -1;
  for (int32_t i = 0; i < occurrence; ++i) {
    at = find_from(s, pat, at + 1);
    if (at < 0) return -1;
  }
  return at > INT32_MAX ? -2 : static_cast<int32_t>(at);
}

int32_t dynChange(struct env *, dyn *d, const char *from, const char *to, int32_t count) {
  return guarded(-1, [&]() -> int32_t {
    const std::string_view pat(from ? from : ""), rep(to ? to : "");
    if (pat.empty() || count < 0) return 0;
    return replace(d, pat, rep, count);
  });
}

int32_t dynFmt(struct env *, const dyn *src, dyn *dst, const char *align, const char *fill,
               int32_t width) {
  const int64_t len = src->len, pad = width - len;
  // A short text and fill (an indented line, a comment's tab stop) are
  // written as whole blocks, the later overwriting the tail of the earlier,
  // which takes no branch on their lengths: the record needs a block of
  // room more for that. One that has it takes no call.
  const bool blocks = src != dst && len <= kBlock && pad <= kBlock && readable(src) >= kBlock;
  if (pad > 0 && blocks && dst->cap >= width + kBlock) {
    fill_as_blocks(src, dst, align, fill, pad);
    return 0;
  }
  return guarded(-1, [&]() -> int32_t {
    if (pad <= 0) return assign_from(dst, src, src->data, len) ? 0 : -1;
    if (!reserve(dst, blocks ? width + kBlock : width)) return -1;
    if (blocks) {
      fill_as_blocks(src, dst, align, fill, pad);
    } else {
      // src may be dst (read after the room is made): move the text first,
      // then fill around it.
      const bool right = is_right(align);
      std::memmove(dst->data + (right ? pad : 0), src->data, static_cast<size_t>(len));
      std::memset(dst->data + (right ? 0 : len), fill_byte(fill), static_cast<size_t>(pad));
    }
    set_written_length(dst, width);
    return 0;
  });
}

int32_t dynTrim(struct env *, const dyn *src, dyn *dst, const char *set, int32_t mode) {
  return guarded(-1, [&]() -> int32_t {
    std::string_view s = view(src), chars(set ? set : "");
    size_t b = 0, e = s.size();
    if (mode & 1) {
      while (b < e && chars.find(s[b]) != std::string_view::npos) ++b;
    }
    if (mode & 2) {
      while (e > b && chars.find(s[e - 1]) != std::string_view::npos) --e;
    }
    return assign_from(dst, src, src->data + b, static_cast<int64_t>(e - b)) ? 0 : -1;
  });
}

int32_t dynToNum(struct env *, dyn *d, int32_t fallback, int32_t opts) {
  std::string_view s = view(d);
  size_t i = 0, end = s.size();
  if (opts & 1) {
    while (i < end && is_blank(s[i])) ++i;
    while (end > i && is_blank(s[end - 1])) --end;
  }
  int64_t value = 0;
  switch (read_signed_decimal(s.substr(i, end - i), (opts & 4) != 0, INT32_MAX, &value)) {
    case DecimalRead::ok:
      d->status = 0;
      return static_cast<int32_t>(value);
    case DecimalRead::not_digits:
      d->status = 1;
      return fallback;
    case DecimalRead::too_large:
      d->status = 2;
      return fallback;
  }
  return fallback;
}

}  // extern "C"
