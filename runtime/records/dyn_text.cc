// Text operations on dyn records: substrings, search and replace, padding,
// trimming and number conversion.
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

// Builds the text of d with occurrences of `from` replaced by `to` (at most
// `limit` of them, every one for 0) into out; returns how many.
int32_t replace_into(std::string_view s, std::string_view from, std::string_view to, int32_t limit,
                     std::string *out) {
  int32_t done = 0;
  int64_t at = 0;
  for (int64_t hit; (limit == 0 || done < limit) && (hit = find_from(s, from, at)) >= 0;) {
    out->append(s.substr(static_cast<size_t>(at), static_cast<size_t>(hit - at)));
    out->append(to);
    at = hit + static_cast<int64_t>(from.size());
    ++done;
  }
  out->append(s.substr(static_cast<size_t>(at)));
  return done;
}

}  // namespace

extern "C" {

int32_t dynSubstr(struct env *, const dyn *src, dyn *dst, int32_t start, int32_t count,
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

int32_t dynErase(struct env *, dyn *d, const char *text) {
  return guarded(-1, [&]() -> int32_t {
    std::string_view pat(text ? text : "");
    if (pat.empty() || find_from(view(d), pat, 0) < 0) return 0;
    std::string out;
    out.reserve(static_cast<size_t>(d->len));
    replace_into(view(d), pat, "", 0, &out);
    return assign(d, out.data(), static_cast<int64_t>(out.size())) ? 0 : -1;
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
    std::string_view pat(from ? from : ""), rep(to ? to : "");
    if (pat.empty() || count < 0) return 0;
    std::string out;
    out.reserve(static_cast<size_t>(d->len));
    int32_t done = replace_into(view(d), pat, rep, count, &out);
    if (done == 0) return 0;
    return assign(d, out.data(), static_cast<int64_t>(out.size())) ? done : -1;
  });
}

int32_t dynFmt(struct env *, const dyn *src, dyn *dst, const char *align, const char *fill,
               int32_t width) {
  return guarded(-1, [&]() -> int32_t {
    const int64_t len = src->len, pad = width - len;
    if (pad <= 0) return assign_from(dst, src, src->data, len) ? 0 : -1;
    const char f = fill != nullptr && fill[0] != 0 ? fill[0] : ' ';
    const bool right = align != nullptr && align[0] == 'R';
    // A short text and fill (an indented line, a comment's tab stop) are
    // written as whole blocks, the later overwriting the tail of the
    // earlier, which takes no branch on their lengths: the record gets a
    // block of room more for that.
    const bool blocks = src != dst && len <= kBlock && pad <= kBlock && readable(src) >= kBlock;
    if (!reserve(dst, blocks ? width + kBlock : width)) return -1;
    char *out = dst->data;
    if (blocks) {
      char filler[kBlock];
      __builtin_memset(filler, f, kBlock);
      if (right) {
        __builtin_memcpy(out, filler, kBlock);
        __builtin_memcpy(out + pad, src->data, kBlock);
      } else {
        __builtin_memcpy(out, src->data, kBlock);
        __builtin_memcpy(out + len, filler, kBlock);
      }
    } else {
      // src may be dst (read after the room is made): move the text first,
      // then fill around it.
      std::memmove(out + (right ? pad : 0), src->data, static_cast<size_t>(len));
      std::memset(out + (right ? 0 : len), f, static_cast<size_t>(pad));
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
