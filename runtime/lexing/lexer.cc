// The scanner: the longest-match scan of one line over a rule set's
// tables, remembering the dead ends that would make it quadratic.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <tuple>
#include <utility>

#include "lexer.h"
#include "line_tokens.h"

namespace kiv {
namespace {

// A scan that runs this far past its last accepted byte records its dead
// ends, so that no later scan of the line walks the same road again. Shorter
// overruns are simply walked again: at most this many bytes per token.
constexpr int64_t kRememberOverrun = 8;

// Dead ends in one state over this many positions or more are kept as one
// interval rather than position by position.
constexpr int64_t kMinDeadStretch = 64;

// A state is a row offset below 2^31 and a line is shorter than 2^32.
uint64_t dead_end_key(int64_t pos, int32_t state) {
  return (static_cast<uint64_t>(pos) << 31) | static_cast<uint64_t>(state);
}

}  // namespace

void release_lexer(void *lexer) { delete static_cast<Lexer *>(lexer); }

Lexer *attach_lexer(dyn *rules) {
  if (Lexer *lexer = lexer_of(rules)) return lexer;
  auto *lexer = new Lexer();
  return attach(rules, lexer, release_lexer) ? lexer : nullptr;
}

void Lexer::TokenList::grow() {
  const size_t size = this->size(), capacity = data_ == nullptr ? 256 : 2 * size;
  void *p = std::realloc(data_, capacity * sizeof(Token));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<Token *>(p);
  end_ = data_ + size;
  limit_ = data_ + capacity;
}

void Lexer::TokenList::release() {
  std::free(data_);
  data_ = end_ = limit_ = nullptr;
}

void Lexer::release_line_room() {
  tokens.release();
  forget_dead_ends();
}

bool Lexer::is_dead_end(int64_t pos, int32_t state) const {
  if (pos >= dead_first && pos <= dead_last) {
    const int32_t known = dead_state[pos];
    if (known == state) return true;
    if (known != 0 && !more_dead_ends.empty() && more_dead_ends.count(dead_end_key(pos, state)))
      return true;
  }
  if (dead_stretches.empty()) return false;
  // The stretch of this state that starts last at or before pos.
  auto it = dead_stretches.upper_bound({state, pos});
  if (it == dead_stretches.begin()) return false;
  --it;
  return it->first.first == state && pos <= it->second;
}

void Lexer::forget_dead_ends() {
  if (!knows_dead_ends()) return;
  dead_state.reset();
  dead_first = 0;
  dead_last = -1;
  // Clearing a set costs its buckets, however empty: only when it holds some.
  if (!more_dead_ends.empty()) more_dead_ends.clear();
  dead_stretches.clear();
}

void Lexer::add_dead_end(int64_t pos, int32_t state) {
  if (dead_state == nullptr) {
    // Zeroed room: for a long line, pages the kernel gives only when written.
    void *p = std::calloc(static_cast<size_t>(line_len_) + 1, sizeof(int32_t));
    if (p == nullptr) throw std::bad_alloc();
    dead_state.reset(static_cast<int32_t *>(p));
    dead_first = pos;
  }
  dead_first = std::min(dead_first, pos);
  dead_last = std::max(dead_last, pos);
  int32_t &known = dead_state[pos];
  if (known == 0)
    known = state;
  else if (known != state)
    more_dead_ends.insert(dead_end_key(pos, state));
}

void Lexer::add_dead_ends(int64_t first, int64_t last, int32_t state) {
  if (last - first + 1 >= kMinDeadStretch) {
    dead_stretches.emplace(std::make_pair(state, first), last);
    return;
  }
  for (int64_t j = first; j <= last; ++j) add_dead_end(j, state);
}

namespace {

// One longest-match scan from `pos` over the tables: returns where the scan
// stopped and sets the end and class code of the last accept (left as they
// were when none) and the state it stopped in. With kSkipDeadEnds the scan
// also stops at a state and position `known` holds to lead to no accept,
// and walks byte by byte; without, a state that loops on itself skips the
// rest of its run at once (`readable` bytes may be read from `bytes`). Both
// give the tokens of the plain byte-by-byte walk. Inlined into every sink's
// tokenize: a call per token costs the scan of a line of short tokens a
// tenth more.
template <bool kSkipDeadEnds>
__attribute__((always_inline)) inline int64_t scan(const LexTables &lx, const Lexer *known,
                                                   const uint8_t *bytes, int64_t pos, int64_t n,
                                                   int64_t readable, int64_t *end, int32_t *code,
                                                   int32_t *last_state) {
  // The state as a 64-bit index loaded from unsigned offsets: no sign
  // extension on the path from one byte to the next.
  const auto *table = reinterpret_cast<const uint32_t *>(lx.table.data());
  const uint16_t *run_at = lx.run_at.data();
  const auto accept_at = static_cast<uint64_t>(lx.stride - 1);
  auto s = static_cast<uint64_t>(lx.start);
  int64_t i = pos;
  while (i < n) {
    if (kSkipDeadEnds && known->is_dead_end(i, static_cast<int32_t>(s))) break;
    uint64_t next = table[s + lx.byte_class[bytes[i]]];
    ++i;
    if (__builtin_expect(next >= LexTables::kLoopFlag, 0)) {
      // A body stays on itself: every byte of its run leads back to the
      // same state, whose accept does not change, so only the run's end
      // matters.
      next -= LexTables::kLoopFlag;
      if (!kSkipDeadEnds) i = run_end(lx.runs[run_at[next] - 1], bytes, i, n, readable);
    }
    s = next;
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

// A FastScan: the longest-match scan from `pos` of a line of `n` bytes
// that knows no dead end, as scan<false> does it, except that it sets the
// end and code of a token no class matches (pos + 1, 0) itself, and
// returns whether it ran kRememberOverrun bytes or more past the token's
// end; then, and only then, *stop and *last_state tell where it stopped
// and in which state.
//   template <bool kNulAfterLine>
//   static bool scan(const LexTables &lx, const uint8_t *bytes, int64_t pos,
//                    int64_t n, int64_t readable, int64_t *end, int32_t *code,
//                    int64_t *stop, int32_t *last_state);
// With kNulAfterLine, bytes[n] is a NUL the scan may read and uses to find
// the end; the result is the same. The table walk is one, for any rule
// set: it tests the end at every byte either way.
struct TableScan {
  template <bool kNulAfterLine>
  static bool scan(const LexTables &lx, const uint8_t *bytes, int64_t pos, int64_t n,
                   int64_t readable, int64_t *end, int32_t *code, int64_t *stop,
                   int32_t *last_state) {
    *end = pos + 1;
    *code = 0;
    *stop = kiv::scan<false>(lx, nullptr, bytes, pos, n, readable, end, code, last_state);
    return *stop - *end >= kRememberOverrun;
  }
};

// The built-in rule sets' compiled scanners, CompiledScan0 onwards in the
// order of the built-in sets, as FastScans; CompiledScans lists them.
#include "rulesets.scanners.gen.inc"

}  // namespace

// Every state a scan from `pos` passed between `from` and where it stopped
// (`stop`, in state `last`) leads to no accept. The scan kept no trace of
// them, so they are walked again: this happens once per dead end, and a
// later scan stops at the first one it meets. Consecutive positions in one
// state are noted together, as a stretch.
void Lexer::remember_dead_ends(const uint8_t *bytes, int64_t pos, int64_t from, int64_t stop,
                               int32_t last) {
  const LexTables &lx = *tables;
  int64_t first = from;  // the stretch being walked: from `first`, in `state`
  int32_t state = 0;
  const auto pass = [&](int64_t j, int32_t s) {
    if (s == state) return;
    if (state != 0) add_dead_ends(first, j - 1, state);
    first = j;
    state = s;
  };
  int32_t s = lx.start;
  for (int64_t j = pos; j < stop; ++j) {
    if (j >= from) pass(j, s);
    s = lx.next_state(s, bytes[j]);
  }
  if (last != 0) pass(stop, last);
  pass(stop + 1, 0);  // closes the last stretch
}

template <class Sink>
[[gnu::noinline]] void Lexer::tokenize_remembering(std::string_view line, int64_t readable,
                                                   const Overrun &overrun, Sink sink) {
  // The dead ends are those of this line alone: forgotten once it is cut,
  // or when it cannot be, so that no line starts with any.
  struct Forget {
    Lexer *lexer;
    ~Forget() { lexer->forget_dead_ends(); }
  } forget{this};
  const int64_t n = static_cast<int64_t>(line.size());
  line_len_ = n;
  const auto *bytes = reinterpret_cast<const uint8_t *>(line.data());
  sink.add(*this, overrun.from, overrun.code);
  remember_dead_ends(bytes, overrun.from, overrun.end, overrun.stop, overrun.last);
  const LexTables &lx = *tables;
  for (int64_t pos = overrun.end; pos < n;) {
    int64_t end = pos + 1;  // a byte no class matches is a token alone, of code 0
    int32_t code = 0, s;
    const int64_t i = scan<true>(lx, this, bytes, pos, n, readable, &end, &code, &s);
    if (i - end >= kRememberOverrun) remember_dead_ends(bytes, pos, end, i, s);
    sink.add(*this, pos, code);
    pos = end;
  }
}

template <class FastScan, bool kNulAfterLine, class Sink>
[[gnu::always_inline]] inline void Lexer::tokenize_with(std::string_view line, int64_t readable,
                                                        Sink sink) {
  const int64_t n = static_cast<int64_t>(line.size());
  const auto *bytes = reinterpret_cast<const uint8_t *>(line.data());
  const LexTables &lx = *tables;
  // Until a scan runs far past its last accept, no dead end is known and
  // every scan is the fast one; an ordinary line never leaves this loop.
  for (int64_t pos = 0; pos < n;) {
    int64_t end, stop;
    int32_t code, s;
    const bool overran =
        FastScan::template scan<kNulAfterLine>(lx, bytes, pos, n, readable, &end, &code, &stop, &s);
    // Tested before the token is handed on, right where the scan's exits
    // meet: those that cannot overrun skip the test.
    if (__builtin_expect(overran, 0))
      return tokenize_remembering(line, readable, Overrun{pos, end, stop, s, code}, sink);
    sink.add(*this, pos, code);
    pos = end;
  }
}

template <size_t k, class Sink>
[[gnu::always_inline]] inline void Lexer::tokenize_by(int32_t compiled, bool nul_after,
                                                      std::string_view line, int64_t readable,
                                                      Sink sink) {
  if constexpr (k < std::tuple_size_v<CompiledScans>) {
    if (compiled != static_cast<int32_t>(k))
      return tokenize_by<k + 1>(compiled, nul_after, line, readable, sink);
    using Scan = std::tuple_element_t<k, CompiledScans>;
    if (nul_after)
      tokenize_with<Scan, true>(line, readable, sink);
    else
      tokenize_with<Scan, false>(line, readable, sink);
  } else {
    tokenize_with<TableScan, false>(line, readable, sink);
  }
}

template <class Sink>
void Lexer::tokenize(std::string_view line, int64_t readable, Sink sink) {
  // The byte after a record's text is a NUL, which the compiled scanners
  // read to find the end; a view into a larger text may have none.
  const bool nul_after =
      readable > static_cast<int64_t>(line.size()) && line.data()[line.size()] == '\0';
  tokenize_by<0>(tables->compiled_scanner, nul_after, line, readable, sink);
}

template void Lexer::tokenize(std::string_view, int64_t, IntoTokenList);
template void Lexer::tokenize(std::string_view, int64_t, IntoLineEnds);
template void Lexer::tokenize(std::string_view, int64_t, IntoTokenWalk);

}  // namespace kiv
