// Running a loaded rule set over one line, and writing the token record.
#include <algorithm>
#include <cstring>
#include <new>

#include "dyn_internal.h"
#include "lexer.h"

namespace kiv {
namespace {

// A scan that runs this far past its last accepted byte records its dead
// ends, so that no later scan of the line walks the same road again. Shorter
// overruns are simply walked again: at most this many bytes per token.
constexpr int64_t kRememberOverrun = 8;

// A state is a row offset below 2^31 and a line is shorter than 2^32.
uint64_t dead_end_key(int64_t pos, int32_t state) {
  return (static_cast<uint64_t>(pos) << 31) | static_cast<uint64_t>(state);
}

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

}  // namespace

LexTables::LexTables(const Dfa &dfa, const std::vector<uint16_t> &codes)
    : stride(dfa.classes + 1), start(dfa.start * (dfa.classes + 1)) {
  std::copy(dfa.byte_class, dfa.byte_class + 256, byte_class);
  table.resize(static_cast<size_t>(dfa.states) * static_cast<size_t>(stride));
  for (int32_t st = 0; st < dfa.states; ++st) {
    int32_t *row = &table[st * stride];
    for (int32_t c = 0; c < dfa.classes; ++c) row[c] = dfa.next[st * dfa.classes + c] * stride;
    row[dfa.classes] = dfa.accept[st] < 0 ? 0 : codes[dfa.accept[st]];
  }
}

void Lexer::TokenList::grow() {
  const size_t capacity = capacity_ == 0 ? 256 : 2 * capacity_;
  void *p = std::realloc(data_, capacity * sizeof(Token));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<Token *>(p);
  capacity_ = capacity;
}

bool Lexer::is_dead_end(int64_t pos, int32_t state) const {
  const int32_t known = dead_state[static_cast<size_t>(pos)];
  return known == state ||
         (known >= 0 && !more_dead_ends.empty() && more_dead_ends.count(dead_end_key(pos, state)));
}

void Lexer::add_dead_end(int64_t pos, int32_t state) {
  int32_t &known = dead_state[static_cast<size_t>(pos)];
  if (known < 0)
    known = state;
  else if (known != state)
    more_dead_ends.insert(dead_end_key(pos, state));
}

namespace {

// One longest-match scan from `pos`: returns where the scan stopped and
// sets the end and class code of the last accept (code 0: none) and the
// state it stopped in. With kSkipDeadEnds the scan also stops at a state and
// position already known to lead to no accept.
template <bool kSkipDeadEnds>
int64_t scan(const Lexer &lexer, const uint8_t *bytes, int64_t pos, int64_t n, int64_t *end,
             int32_t *code, int32_t *last_state) {
  const LexTables &lx = *lexer.tables;
  // The state as a 64-bit index loaded from unsigned offsets: no sign
  // extension on the path from one byte to the next.
  const auto *table = reinterpret_cast<const uint32_t *>(lx.table.data());
  const auto accept_at = static_cast<uint64_t>(lx.stride - 1);
  auto s = static_cast<uint64_t>(lx.start);
  int64_t i = pos;
  while (i < n) {
    if (kSkipDeadEnds && lexer.is_dead_end(i, static_cast<int32_t>(s))) break;
    s = table[s + lx.byte_class[bytes[i]]];
    ++i;
    if (s == 0) break;
    const auto accepted = static_cast<int32_t>(table[s + accept_at]);
    if (accepted != 0) {
      *end = i;
      *code = accepted;
    }
  }
  *last_state = static_cast<int32_t>(s);
  return i;
}

}  // namespace

// Every state a scan from `pos` passed between `from` and where it stopped
// (`stop`, in state `last`) leads to no accept. The scan kept no trace of
// them, so they are walked again: this happens once per dead end, and a
// later scan stops at the first one it meets.
void Lexer::remember_dead_ends(const uint8_t *bytes, int64_t pos, int64_t from, int64_t stop,
                               int32_t last) {
  const LexTables &lx = *tables;
  if (dead_state.empty()) dead_state.assign(static_cast<size_t>(line_len_) + 1, -1);
  int32_t s = lx.start;
  for (int64_t j = pos; j < stop; ++j) {
    if (j >= from) add_dead_end(j, s);
    s = lx.table[s + lx.byte_class[bytes[j]]];
  }
  if (last != 0) add_dead_end(stop, last);
}

void Lexer::split(std::string_view line) {
  tokens.clear();
  dead_state.clear();
  // Clearing a set costs its buckets, however empty: only when it holds some.
  if (!more_dead_ends.empty()) more_dead_ends.clear();
  const int64_t n = static_cast<int64_t>(line.size());
  line_len_ = n;
  const auto *bytes = reinterpret_cast<const uint8_t *>(line.data());
  for (int64_t pos = 0; pos < n;) {
    int64_t end = pos + 1;  // a byte no class matches is a token alone, of code 0
    int32_t code = 0, s;
    int64_t i = dead_state.empty() ? scan<false>(*this, bytes, pos, n, &end, &code, &s)
                                   : scan<true>(*this, bytes, pos, n, &end, &code, &s);
    if (i - end >= kRememberOverrun) remember_dead_ends(bytes, pos, end, i, s);
    tokens.push_back(Token(pos, code));
    pos = end;
  }
}

}  // namespace kiv

using namespace kiv;

namespace {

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

// Writes the token record: texts, codes and columns, each a field of
// values. Bytes 252 to 254 of a text are escaped (252, then the digit of
// the byte less 252) so that the record's marks stay unambiguous;
// decode_text in rule_parser.cc undoes it. `readable` bytes from the line's start may be read: the
// line's room, past its end.
bool write_token_record(const Lexer &lx, std::string_view line, int64_t readable, dyn *out) {
  const size_t count = lx.tokens.size();
  // Texts at most double (escapes), numbers take 20 bytes, and 16 bytes of
  // slack let short texts be copied a vector at a time.
  int64_t need = 2 * static_cast<int64_t>(line.size()) + static_cast<int64_t>(count) * 20 + 2 + 16;
  DynExt *x = ext_of(out);
  if (x == nullptr || !reserve(out, need)) return false;
  // The mark index comes for free here: the readers of a token record look
  // values up several times per line.
  MarkIndex &ix = x->marks;
  const bool indexed = MarkIndex::fits(need);
  const int shift = MarkIndex::shift_for(3 * static_cast<int64_t>(count));
  const size_t step_mask = (size_t{1} << shift) - 1, entries = ((3 * count - 1) >> shift) + 1;
  ix.first_value.resize(4);
  // first_value bounds the lookups: value_start only ever grows, so that
  // no line pays for clearing entries it then overwrites.
  if (indexed && ix.value_start.size() < entries) ix.value_start.resize(entries);
  uint32_t *starts = indexed ? ix.value_start.data() : nullptr;
  char *const base = out->data;
  char *p = base;
  const auto note_start = [&](size_t value) {
    if (indexed && (value & step_mask) == 0)
      starts[value >> shift] = static_cast<uint32_t>(p - base);
  };
  const bool plain = !has_marks(line, readable);
  for (size_t t = 0; t < count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    note_start(t);
    const int64_t start = lx.tokens[t].start(),
                  len = lx.token_len(t, static_cast<int64_t>(line.size()));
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
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  for (size_t t = 0; t < count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    note_start(count + t);
    p = put_uint(p, lx.tokens[t].code());
  }
  *p++ = static_cast<char>(KIV_FIELD_MARK);
  for (size_t t = 0; t < count; ++t) {
    if (t) *p++ = static_cast<char>(KIV_VALUE_MARK);
    note_start(2 * count + t);
    p = put_uint(p, static_cast<uint64_t>(lx.tokens[t].start()) + 1);
  }
  out->len = p - base;
  *p = 0;
  forget_positions(out);
  if (!indexed) return true;
  ix.shift = shift;
  ix.len = out->len;
  int32_t *first = ix.first_value.data();
  for (int32_t f = 0; f < 4; ++f) first[f] = f * static_cast<int32_t>(count);
  ix.valid = true;
  return true;
}

}  // namespace

extern "C" int32_t lex(struct env *, dyn *rules, const dyn *line, dyn *tokens) {
  return guarded(-1, [&]() -> int32_t {
    auto *x = static_cast<DynExt *>(rules->ext);
    if (x == nullptr || x->lexer == nullptr || x->lexer->tables == nullptr || line == tokens) {
      dynSetLen(nullptr, tokens, 0);
      return -1;
    }
    std::string_view text = view(line);
    x->lexer->split(text);
    if (x->lexer->tokens.empty()) return dynSetLen(nullptr, tokens, 0);
    const int64_t readable = line->cap > 0 ? line->cap + 1 : line->len;
    return write_token_record(*x->lexer, text, readable, tokens) ? 0 : -1;
  });
}
