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

// Writes v (100 or more) in decimal, two digits a step.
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

// The numbers below 100 as two bytes each: their digits, the one digit of
// a number below 10 followed by a byte that the next write covers.
constexpr std::array<char, 200> kSmallNumbers = [] {
  std::array<char, 200> out{};
  for (int v = 0; v < 100; ++v) {
    out[2 * v] = static_cast<char>(v < 10 ? '0' + v : '0' + v / 10);
    out[2 * v + 1] = static_cast<char>(v < 10 ? '\0' : '0' + v % 10);
  }
  return out;
}();

// Writes v in decimal; the byte after the number may be written too.
// Codes and columns are small, and one digit or two in no pattern: below
// 100, the two bytes are copied and the length chosen without a branch.
inline char *put_uint(char *p, uint64_t v) {
  if (__builtin_expect(v >= 100, 0)) return put_large_uint(p, v);
  std::memcpy(p, kSmallNumbers.data() + 2 * v, 2);
  return p + 1 + (v >= 10);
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

// The mark index of a token record, filled in while the record is
// written: its writer passes every value's start, and its readers look
// values up several times per line. A writer's loop works on its own copy:
// the record's bytes, written through a char pointer, may alias anything
// in memory, and a copy whose address is never taken stays in registers
// instead of being read again after every byte.
class ValueStarts {
 public:
  // For a record of `count` tokens in at most `need` bytes; notes nothing
  // when a record that long cannot be indexed. Allocates before the record
  // changes.
  ValueStarts(MarkIndex *ix, int64_t need, size_t count)
      : ix_(MarkIndex::fits(need) ? ix : nullptr),
        values_(ix_ != nullptr ? 3 * static_cast<int32_t>(count) : 0),
        starts_(begin(ix_, values_)),
        every_start_(starts_.every_start()) {}

  // Value `value` starts `offset` bytes into the record.
  void note(size_t value, int64_t offset) const {
    if (every_start_ != nullptr)
      every_start_[value] = static_cast<uint32_t>(offset);
    else if (ix_ != nullptr)
      starts_.note(static_cast<int64_t>(value), offset);
  }

  // Makes the index describe the record, once written and its positions
  // forgotten.
  void publish(const dyn *record) const {
    if (ix_ != nullptr) ix_->publish(record->len, values_);
  }

 private:
  // Begins the index of a record of `values` values in three fields of
  // as many values each.
  static MarkIndex::StartWriter begin(MarkIndex *ix, int32_t values) {
    if (ix == nullptr) return MarkIndex::StartWriter(nullptr, 0);
    ix->begin(values, 3);
    ix->note_field(values / 3);
    ix->note_field(2 * (values / 3));
    return ix->start_writer();
  }

  MarkIndex *ix_;
  int32_t values_;
  MarkIndex::StartWriter starts_;
  uint32_t *every_start_;  // the room of a dense index, or nullptr
};

// The tokens being written, read into registers once (see ValueStarts).
struct TokenSpan {
  const Lexer::Token *token;
  size_t count;
};

// Writes the tokens' texts at `base` as values 0 to count - 1; returns
// where they end. Bytes 252 to 254 are escaped (252, then the digit of the
// byte less 252) so that the record's marks stay unambiguous; decode_text
// in rule_parser.cc undoes it. `readable` bytes from the line's start may
// be read: the line's room, past its end.
char *write_texts(TokenSpan tokens, std::string_view line, int64_t readable, char *base,
                  const ValueStarts starts) {
  const bool plain = !has_marks(line, readable);
  const char *const text = line.data();
  const auto n = static_cast<int64_t>(line.size());
  char *p = base;
  for (size_t t = 0; t < tokens.count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    starts.note(t, p - base);
    const int64_t start = tokens.token[t].start(),
                  len = (t + 1 < tokens.count ? tokens.token[t + 1].start() : n) - start;
    if (plain) {
      if (len <= 16 && start + 16 <= readable) {
        // Sixteen bytes copied; those past the token are overwritten next.
        __builtin_memcpy(p, text + start, 16);
      } else {
        std::memcpy(p, text + start, static_cast<size_t>(len));
      }
      p += len;
      continue;
    }
    for (int64_t j = start; j < start + len; ++j) {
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
// the record at `base`; returns where it ends.
template <class NumberOf>
char *write_numbers(TokenSpan tokens, NumberOf number_of, size_t first, char *base, char *p,
                    const ValueStarts starts) {
  for (size_t t = 0; t < tokens.count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    starts.note(first + t, p - base);
    p = put_uint(p, number_of(tokens.token[t]));
  }
  return p;
}

// Writes the token record: texts, codes and columns, each a field of
// values, and its mark index with it.
bool write_token_record(const Lexer &lexer, std::string_view line, int64_t readable, dyn *out) {
  const TokenSpan tokens{lexer.tokens.data(), lexer.tokens.size()};
  const size_t count = tokens.count;
  // Texts at most double (escapes), numbers take 20 bytes, and 16 bytes of
  // slack let short texts be copied a vector at a time.
  int64_t need = 2 * static_cast<int64_t>(line.size()) + static_cast<int64_t>(count) * 20 + 2 + 16;
  DynExt *x = ext_of(out);
  if (x == nullptr || !reserve(out, need)) return false;
  const ValueStarts starts(&x->marks, need, count);
  char *const base = out->data;
  const auto code_of = [](Lexer::Token t) -> uint64_t { return t.code(); };
  const auto column_of = [](Lexer::Token t) { return static_cast<uint64_t>(t.start()) + 1; };
  char *p = write_texts(tokens, line, readable, base, starts);
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  p = write_numbers(tokens, code_of, count, base, p, starts);
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  p = write_numbers(tokens, column_of, 2 * count, base, p, starts);
  set_written_length(out, p - base);
  starts.publish(out);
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
