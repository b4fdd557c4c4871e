// The compiled lexer: patterns in their compiled text form become one
// minimized DFA over byte classes, which `lex` runs.
//
// Compiled pattern form (one pattern per line of a rule set's text), in
// postfix order and made only of printable ASCII without '"' and '\', so
// that a rule set's text can stand inside a C string literal as it is:
//   [llhh...]  a byte set: one or more ranges, each two lower-case hex bytes
//   .          the last two items matched one after the other
//   |          either of the last two items
//   * + ?      the last item repeated 0 or more times, 1 or more, 0 or 1
#ifndef KIV_LEXER_H
#define KIV_LEXER_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kiv {

// More DFA states than this, before minimization, is a pattern too complex.
constexpr int32_t kMaxDfaStates = 4000;

struct Dfa {
  uint8_t byte_class[256] = {};
  int32_t classes = 0;
  int32_t states = 0;  // state 0 is the dead state
  int32_t start = 0;
  std::vector<int32_t> next;    // next[state * classes + class]
  std::vector<int32_t> accept;  // per state: the earliest pattern matched, or -1
};

enum class DfaStatus { ok, bad_form, too_many_states };

// Builds the DFA of the patterns, earlier ones taking priority.
DfaStatus build_dfa(const std::vector<std::string_view> &patterns, Dfa *out);

// A compiled rule set, laid out for the scan: a row per DFA state of
// `stride` entries, the next state's row offset for each byte class, then
// the class code of the pattern the state accepts (0: none; codes start
// at 1). Row 0 is the dead state. Immutable once built, so that loads of
// one rule set can share it.
struct LexTables {
  uint8_t byte_class[256] = {};
  int32_t stride = 0;
  int32_t start = 0;
  std::vector<int32_t> table;

  // `codes`: the class code of each pattern, 1 to 65535.
  LexTables(const Dfa &dfa, const std::vector<uint16_t> &codes);
};

// Compiles a rule set's text (the class list, then one compiled pattern per
// class); null when it does not compile. Throws std::bad_alloc when memory
// runs out, so that no cache keeps a failure that was only for the moment.
std::shared_ptr<const LexTables> compile_rule_set(std::string_view text);

// A loaded rule set, attached to its rules record: the shared tables, and
// the scratch of the record's `lex` calls, kept to avoid allocating per line.
struct Lexer {
  std::shared_ptr<const LexTables> tables;

  // A token runs from its start to the next token's start (the last one to
  // the end of the line). Start and class code share eight bytes, as a long
  // line of short tokens holds nearly one token per byte or two: a line is
  // shorter than 2^48 bytes and a code below 2^16.
  class Token {
   public:
    Token(int64_t start, int32_t code)
        : bits_(static_cast<uint64_t>(start) << 16 | static_cast<uint16_t>(code)) {}
    int64_t start() const { return static_cast<int64_t>(bits_ >> 16); }
    int32_t code() const { return static_cast<int32_t>(bits_ & 0xffff); }

   private:
    uint64_t bits_;
  };
  // The tokens of the line, in room that grows by realloc: for a long line
  // the system moves whole pages instead of copying every token again at
  // each doubling.
  class TokenList {
   public:
    TokenList() = default;
    ~TokenList() { std::free(data_); }
    TokenList(const TokenList &) = delete;
    TokenList &operator=(const TokenList &) = delete;
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Token &operator[](size_t i) const { return data_[i]; }
    // Throws std::bad_alloc when the room cannot grow.
    void push_back(const Token &t) {
      if (size_ == capacity_) grow();
      data_[size_++] = t;
    }

   private:
    void grow();
    Token *data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
  };
  TokenList tokens;

  // (position, state) pairs known to lead to no accept, so that no scan
  // walks the same dead road twice: every byte is then examined a bounded
  // number of times. Most positions have at most one, kept in a table of
  // one state per position of the line (made only for a line that needs
  // it); further ones go to a set.
  std::vector<int32_t> dead_state;  // per position: a state, or -1
  std::unordered_set<uint64_t> more_dead_ends;

  // Splits `line` into tokens (longest match, earlier pattern on a tie, a
  // byte no pattern matches alone with code 0), in time linear in its size.
  void split(std::string_view line);

  int64_t token_len(size_t t, int64_t line_len) const {
    return (t + 1 < tokens.size() ? tokens[t + 1].start() : line_len) - tokens[t].start();
  }

  // Whether a scan at `pos` in `state` is known to lead nowhere; only
  // while dead_state is made.
  bool is_dead_end(int64_t pos, int32_t state) const;

 private:
  void add_dead_end(int64_t pos, int32_t state);
  void remember_dead_ends(const uint8_t *bytes, int64_t pos, int64_t from, int64_t stop,
                          int32_t last);
  int64_t line_len_ = 0;  // of the line being split
};

}  // namespace kiv

#endif
