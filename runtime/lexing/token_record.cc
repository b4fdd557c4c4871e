// The lex call: a line's tokens written as a token record of texts, codes
// and columns.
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

// Writes v in decimal. Codes and columns are small: most take one step.
inline char *put_uint(char *p, uint64_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) {
    std::memcpy(p, kDigitPairs + 2 * v, 2);
    return p + 2;
  }
  return put_large_uint(p, v);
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
// values up several times per line.
class ValueStarts {
 public:
  // For a record of `count` tokens in at most `need` bytes; notes nothing
  // when a record that long cannot be indexed. Allocates before the record
  // changes.
  ValueStarts(MarkIndex *ix, int64_t need, size_t count)
      : ix_(MarkIndex::fits(need) ? ix : nullptr),
        values_(ix_ != nullptr ? 3 * static_cast<int32_t>(count) : 0),
        starts_(begin(ix_, values_)) {}

  // Value `value` starts `offset` bytes into the record.
  void note(size_t value, int64_t offset) {
    if (ix_ != nullptr) starts_.note(static_cast<int64_t>(value), offset);
  }

  // Makes the index describe the record, once written and its positions
  // forgotten.
  void publish(const dyn *record) {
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
};

// Writes the tokens' texts at `base` as values 0 to count - 1; returns
// where they end. Bytes 252 to 254 are escaped (252, then the digit of the
// byte less 252) so that the record's marks stay unambiguous; decode_text
// in rule_parser.cc undoes it. `readable` bytes from the line's start may
// be read: the line's room, past its end.
char *write_texts(const Lexer &lexer, std::string_view line, int64_t readable, char *base,
                  ValueStarts *starts) {
  const bool plain = !has_marks(line, readable);
  char *p = base;
  for (size_t t = 0; t < lexer.tokens.size(); ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    starts->note(t, p - base);
    const int64_t start = lexer.tokens[t].start(),
                  len = lexer.token_len(t, static_cast<int64_t>(line.size()));
    if (plain && len <= 16 && start + 16 <= readable) {
      // Sixteen bytes copied; those past the token are overwritten next.
      __builtin_memcpy(p, line.data() + start, 16);
      p += len;
      continue;
    }
    for (int64_t j = start; j < start + len; ++j) {
      auto b = static_cast<uint8_t>(line[j]);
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
char *write_numbers(size_t count, NumberOf number_of, size_t first, char *base, char *p,
                    ValueStarts *starts) {
  for (size_t t = 0; t < count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    starts->note(first + t, p - base);
    p = put_uint(p, number_of(t));
  }
  return p;
}

// Writes the token record: texts, codes and columns, each a field of
// values, and its mark index with it.
bool write_token_record(const Lexer &lexer, std::string_view line, int64_t readable, dyn *out) {
  const size_t count = lexer.tokens.size();
  // Texts at most double (escapes), numbers take 20 bytes, and 16 bytes of
  // slack let short texts be copied a vector at a time.
  int64_t need = 2 * static_cast<int64_t>(line.size()) + static_cast<int64_t>(count) * 20 + 2 + 16;
  DynExt *x = ext_of(out);
  if (x == nullptr || !reserve(out, need)) return false;
  ValueStarts starts(&x->marks, need, count);
  char *const base = out->data;
  const auto code_of = [&](size_t t) -> uint64_t { return lexer.tokens[t].code(); };
  const auto column_of = [&](size_t t) {
    return static_cast<uint64_t>(lexer.tokens[t].start()) + 1;
  };
  char *p = write_texts(lexer, line, readable, base, &starts);
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  p = write_numbers(count, code_of, count, base, p, &starts);
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  p = write_numbers(count, column_of, 2 * count, base, p, &starts);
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
