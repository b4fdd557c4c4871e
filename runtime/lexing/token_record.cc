// The lex call: a line's tokens written as a token record of texts, codes
// and columns.
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dyn_storage.h"
#include "lexer.h"

using namespace kiv;

namespace {

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal.
__attribute__((noinline)) char *put_large_uint(char *p, uint64_t v) {
  char digits[20];
  char *d = digits + sizeof digits;
  while (v >= 100) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    d -= 2;
    std::memcpy(d, kDigitPairs + 2 * v, 2);
  } else {
    *--d = static_cast<char>('0' + v);
  }
  while (d < digits + sizeof digits) *p++ = *d++;
  return p;
}

// The numbers below 1000, each as eight bytes: its digits, then the value
// mark that follows every value of a field but its last, then bytes the
// next write covers, and last the length of the digits and the mark. Codes
// and column numbers are small: one copy of eight bytes writes such a
// number and its mark.
constexpr int kMarkedNumbers = 1000;
constexpr std::array<std::array<char, 8>, kMarkedNumbers> kNumbersMarked = [] {
  std::array<std::array<char, 8>, kMarkedNumbers> out{};
  for (int v = 0; v < kMarkedNumbers; ++v) {
    auto &text = out[static_cast<size_t>(v)];
    int n = 0;
    if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
    text[n++] = static_cast<char>(KIV_VALUE_MARK);
    text[7] = static_cast<char>(n);
  }
  return out;
}();

// Writes v in decimal followed by the value mark; up to eight bytes from p
// may be written. Returns the end of the mark.
inline char *put_marked_uint(char *p, uint64_t v) {
  if (__builtin_expect(v >= kMarkedNumbers, 0)) {
    p = put_large_uint(p, v);
    *p = static_cast<char>(KIV_VALUE_MARK);
    return p + 1;
  }
  const auto &text = kNumbersMarked[v];
  std::memcpy(p, text.data(), 8);
  return p + text[7];
}

// Whether the line holds a byte from 252 to 254, which token texts escape.
// `readable` bytes may be read from its start: a short line is one block.
bool has_marks(std::string_view line, int64_t readable) {
  const char *p = line.data();
  const int64_t n = static_cast<int64_t>(line.size());
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(static_cast<char>(252)), span = _mm_set1_epi8(2);
  const auto marks_in = [&](const char *at) {
    __m128i off = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), low);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(off, span), off)));
  };
  if (n < 16 && readable >= 16) return (marks_in(p) & ((1u << n) - 1)) != 0;
  if (n >= 16) {
    for (int64_t i = 0; i < n - 16; i += 16)
      if (marks_in(p + i) != 0) return true;
    return marks_in(p + n - 16) != 0;
  }
#endif
  for (int64_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(static_cast<uint8_t>(p[i]) - 252) <= 2) return true;
  return false;
}

// Where a record writer notes each value's start in the mark index, as it
// writes the record. A writer's loop works on its own copy of the index's
// room: the record's bytes, written through a char pointer, may alias
// anything in memory, and a copy whose address is never taken stays in
// registers instead of being read again after every byte.
// EveryStart: a dense index, which keeps every value's start.
struct EveryStart {
  uint32_t *room;
  void note(size_t value, int64_t offset) const { room[value] = static_cast<uint32_t>(offset); }
};
// SomeStarts: a sparse index, which keeps one start in a step.
struct SomeStarts {
  MarkIndex::StartWriter writer;
  void note(size_t value, int64_t offset) const {
    writer.note(static_cast<int64_t>(value), offset);
  }
};
// NoStarts: a record too long to be indexed.
struct NoStarts {
  void note(size_t, int64_t) const {}
};

// The tokens being written, read into registers once (see EveryStart).
struct TokenSpan {
  const Lexer::Token *token;
  size_t count;      // 1 or more
  int32_t max_code;  // no token's code is larger: the rule set's largest
};

// Writes the tokens' texts at `base` as values 0 to count - 1, the last
// one followed by no mark; returns where they end. Each text is the line's
// bytes from its token's start, after one mark for each token before it:
// text t starts at start + t, with no running end to wait for. `readable`
// bytes from the line's start may be read: the line's room, past its end.
template <class Starts>
char *write_plain_texts(TokenSpan tokens, std::string_view line, int64_t readable, char *base,
                        const Starts starts) {
  const char *const text = line.data();
  const auto n = static_cast<int64_t>(line.size());
  const size_t count = tokens.count;
  // Sixteen bytes copied while the text is that short and they may be
  // read; those past the text are overwritten next (by its mark, the next
  // text, or the codes: the record's room has that slack past the texts).
  // The last text too, whose length varies from line to line: a copy that
  // branched on it would be mispredicted.
  // Most lines have room past them for a block from any token: then only
  // the text's length is tested.
  const bool block_past_line = n + 16 <= readable;
  const auto copy = [&](int64_t start, int64_t len, int64_t at) {
    if (__builtin_expect(len <= 16 && (block_past_line || start + 16 <= readable), 1))
      __builtin_memcpy(base + at, text + start, 16);
    else
      std::memcpy(base + at, text + start, static_cast<size_t>(len));
  };
  int64_t start = tokens.token[0].start();
  for (size_t t = 0; t + 1 < count; ++t) {
    const int64_t next = tokens.token[t + 1].start(), at = start + static_cast<int64_t>(t);
    starts.note(t, at);
    copy(start, next - start, at);
    base[next + static_cast<int64_t>(t)] = static_cast<char>(KIV_VALUE_MARK);
    start = next;
  }
  const int64_t at = start + static_cast<int64_t>(count - 1);
  starts.note(count - 1, at);
  copy(start, n - start, at);
  return base + n + static_cast<int64_t>(count - 1);
}

// write_plain_texts for a line that holds bytes 252 to 254: they are
// escaped (252, then the digit of the byte less 252) so that the record's
// marks stay unambiguous; decode_text in rule_parser.cc undoes it.
template <class Starts>
char *write_escaped_texts(TokenSpan tokens, std::string_view line, char *base,
                          const Starts starts) {
  const char *const text = line.data();
  const auto n = static_cast<int64_t>(line.size());
  char *p = base;
  for (size_t t = 0; t < tokens.count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    starts.note(t, p - base);
    const int64_t start = tokens.token[t].start(),
                  end = t + 1 < tokens.count ? tokens.token[t + 1].start() : n;
    for (int64_t j = start; j < end; ++j) {
      auto b = static_cast<uint8_t>(text[j]);
      if (static_cast<uint8_t>(b - 252) <= 2) {
        *p++ = static_cast<char>(252);
        *p++ = static_cast<char>('0' + (b - 252));
      } else {
        *p++ = static_cast<char>(b);
      }
    }
  }
  return p;
}

// Writes a field of one number per token at p, values `first` onwards of
// the record at `base`, each followed by the value mark; returns the end
// of the last mark.
// `below` bounds the numbers: those of a field whose numbers all have a
// marked copy are written with no test.
template <class Starts, class NumberOf>
char *write_numbers(TokenSpan tokens, NumberOf number_of, uint64_t below, size_t first,
                    char *base, char *p, const Starts starts) {
  const bool all_marked = below <= kMarkedNumbers;
  for (size_t t = 0; t < tokens.count; ++t) {
    starts.note(first + t, p - base);
    const uint64_t v = number_of(tokens.token[t]);
    if (all_marked) {
      const auto &text = kNumbersMarked[v];
      std::memcpy(p, text.data(), 8);
      p += text[7];
    } else {
      p = put_marked_uint(p, v);
    }
  }
  return p;
}

// Writes the token record at `base`, texts, codes and columns, each a field
// of values; returns its length.
template <class Starts>
int64_t write_fields(TokenSpan tokens, std::string_view line, int64_t readable, char *base,
                     const Starts starts) {
  const auto code_of = [](Lexer::Token t) -> uint64_t { return t.code(); };
  const auto column_of = [](Lexer::Token t) { return static_cast<uint64_t>(t.start()) + 1; };
  char *p = has_marks(line, readable) ? write_escaped_texts(tokens, line, base, starts)
                                      : write_plain_texts(tokens, line, readable, base, starts);
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  p = write_numbers(tokens, code_of, static_cast<uint64_t>(tokens.max_code) + 1, tokens.count,
                    base, p, starts);
  p[-1] = static_cast<char>(KIV_FIELD_MARK);
  p = write_numbers(tokens, column_of, line.size() + 1, 2 * tokens.count, base, p, starts);
  return p - 1 - base;  // the last column's mark is not the record's
}

// Writes the token record of the lexer's tokens (one or more) into out,
// and its mark index with it.
bool write_token_record(const Lexer &lexer, std::string_view line, int64_t readable, dyn *out) {
  const TokenSpan tokens{lexer.tokens.data(), lexer.tokens.size(), lexer.tables->max_code};
  // Texts at most double (escapes), the two numbers of a token and their
  // marks take 20 bytes, and 16 bytes of slack let short texts be copied
  // a vector at a time and numbers eight bytes at a time.
  const int64_t need =
      2 * static_cast<int64_t>(line.size()) + static_cast<int64_t>(tokens.count) * 20 + 2 + 16;
  DynExt *x = ext_of(out);
  if (x == nullptr || !reserve(out, need)) return false;
  if (!MarkIndex::fits(need)) {
    set_written_length(out, write_fields(tokens, line, readable, out->data, NoStarts{}));
    return true;
  }
  // The index's room is made before the record changes.
  MarkIndex &ix = x->marks;
  const auto values = 3 * static_cast<int32_t>(tokens.count);
  ix.begin(values, 3);
  ix.note_field(values / 3);
  ix.note_field(2 * (values / 3));
  const MarkIndex::StartWriter writer = ix.start_writer();
  uint32_t *const every = writer.every_start();
  const int64_t len =
      every != nullptr ? write_fields(tokens, line, readable, out->data, EveryStart{every})
                       : write_fields(tokens, line, readable, out->data, SomeStarts{writer});
  set_written_length(out, len);
  ix.publish(len, values);
  return true;
}

}  // namespace

extern "C" int32_t lex(struct env *, dyn *rules, const dyn *line, dyn *tokens) {
  return guarded(-1, [&]() -> int32_t {
    Lexer *lexer = lexer_of(rules);
    if (lexer == nullptr || lexer->tables == nullptr || line == tokens) {
      dynSetLen(nullptr, tokens, 0);
      return -1;
    }
    std::string_view text = view(line);
    const int64_t readable = readable_bytes(line);
    lexer->tokenize(text, readable);
    int32_t result = 0;
    if (lexer->tokens.empty())
      result = dynSetLen(nullptr, tokens, 0);
    else if (!write_token_record(*lexer, text, readable, tokens))
      result = -1;
    lexer->release_if_large(line->len);
    return result;
  });
}
