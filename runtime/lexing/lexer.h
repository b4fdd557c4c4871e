// The scanner: a loaded rule set's tables run over one line at a time,
// longest match first.
#ifndef KIV_LEXER_H
#define KIV_LEXER_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dyn_ext.h"
#include "lex_tables.h"

namespace kiv {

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
    void clear() { end_ = data_; }
    // Gives the room back: the list is empty and holds no memory.
    void release();
    size_t size() const { return static_cast<size_t>(end_ - data_); }
    bool empty() const { return end_ == data_; }
    const Token &operator[](size_t i) const { return data_[i]; }
    const Token *data() const { return data_; }
    // Throws std::bad_alloc when the room cannot grow.
    void push_back(const Token &t) {
      if (end_ == limit_) grow();
      *end_++ = t;
    }

   private:
    void grow();
    // The list's room runs from data_ to limit_, its tokens to end_. Kept as
    // pointers: a count, of the token's own type, might be changed by any
    // token stored, and would be read again after each.
    Token *data_ = nullptr, *end_ = nullptr, *limit_ = nullptr;
  };
  TokenList tokens;

  // (position, state) pairs known to lead to no accept, so that no scan
  // walks the same dead road twice: every byte is then examined a bounded
  // number of times. The last stretch of a road spent in one state (the
  // body of a string or comment left open to the end of the line) is kept
  // as one interval of positions; the other pairs are kept in a table of
  // one state per position, made only for a line that needs it and paid
  // for only where written; further pairs at a position go to a set. They
  // are those of the line being cut alone: none is known between lines.
  struct FreeDeleter {
    void operator()(int32_t *p) const { std::free(p); }
  };
  std::unique_ptr<int32_t[], FreeDeleter> dead_state;  // per position: a state, or 0
  // The positions written in dead_state lie in [dead_first, dead_last]: a
  // scan reads no page of the table outside them, which would cost memory.
  int64_t dead_first = 0, dead_last = -1;
  std::unordered_set<uint64_t> more_dead_ends;
  std::map<std::pair<int32_t, int64_t>, int64_t> dead_stretches;  // (state, first) -> last
  bool knows_dead_ends() const { return dead_state != nullptr || !dead_stretches.empty(); }

  // Cuts `line` into tokens (longest match, earlier pattern on a tie, a
  // byte no pattern matches alone with code 0), in time linear in its size,
  // and hands each, in order, to `sink.add(*this, start, code)`: a caller
  // that needs only some of a line's tokens keeps no list of them. The sink
  // is taken by value and reaches the lexer through its argument, so that
  // the list's own sink is empty and holds no register in the scan. `readable`
  // bytes (line.size() or more) may be read from its start. A built-in rule
  // set is scanned by its compiled scanner, any other by the table walk;
  // both give the same tokens. Defined in lexer.cc for the sinks of libkiv.
  template <class Sink>
  void tokenize(std::string_view line, int64_t readable, Sink sink);
  // The sink that appends to `tokens`. Throws std::bad_alloc when its room
  // cannot grow.
  struct IntoTokenList {
    void add(Lexer &lexer, int64_t start, int32_t code) const {
      lexer.tokens.push_back(Token(start, code));
    }
  };
  // tokenize into `tokens`.
  void tokenize(std::string_view line, int64_t readable) {
    tokens.clear();
    tokenize(line, readable, IntoTokenList());
  }
  // The sink that keeps a line's count of tokens and its first, second and
  // last ones alone, into *ends (zeroed by the caller).
  struct IntoLineEnds {
    lex_ends *ends;
    void add(Lexer &, int64_t start, int32_t code) const {
      const int64_t column = start + 1;
      if (ends->count == 0) {
        ends->first_code = code;
        ends->first_column = column;
      } else if (ends->count == 1) {
        ends->second_code = code;
        ends->second_column = column;
      }
      ends->last_code = code;
      ends->last_column = column;
      ++ends->count;
    }
  };

  // A line this long or longer gives back the room of its tokens and dead
  // ends once it has been read, as the formatter's records do: the room of
  // a huge line would otherwise stay behind it. Ordinary lines keep theirs
  // for the next.
  static constexpr int64_t kLargeLine = 1 << 20;
  void release_if_large(int64_t line_len) {
    if (line_len >= kLargeLine) release_line_room();
  }

  int64_t token_len(size_t t, int64_t line_len) const {
    return (t + 1 < tokens.size() ? tokens[t + 1].start() : line_len) - tokens[t].start();
  }

  // Whether a scan at `pos` in `state` is known to lead nowhere.
  bool is_dead_end(int64_t pos, int32_t state) const;

 private:
  void release_line_room();
  void forget_dead_ends();
  void add_dead_end(int64_t pos, int32_t state);
  void add_dead_ends(int64_t first, int64_t last, int32_t state);
  void remember_dead_ends(const uint8_t *bytes, int64_t pos, int64_t from, int64_t stop,
                          int32_t last);
  // tokenize with FastScan for the scans that meet no known dead end; with
  // kNulAfterLine, line.data()[line.size()] is a NUL that may be read.
  template <class FastScan, bool kNulAfterLine, class Sink>
  void tokenize_with(std::string_view line, int64_t readable, Sink sink);
  // tokenize_with the compiled scanner of a built-in set, the k-th or a
  // later one by `compiled` (-1 for none), or with the table walk.
  template <size_t k, class Sink>
  void tokenize_by(int32_t compiled, bool nul_after, std::string_view line, int64_t readable,
                   Sink sink);
  // A scan that ran far past its last accept: from `from`, that token's
  // end, and where it stopped, in state `last`; the token's class code.
  struct Overrun {
    int64_t from, end, stop;
    int32_t last, code;
  };
  // The rest of tokenize_with from such a scan on, its token first,
  // remembering dead ends.
  template <class Sink>
  void tokenize_remembering(std::string_view line, int64_t readable, const Overrun &overrun,
                            Sink sink);
  int64_t line_len_ = 0;  // of the line being tokenized
};

// How many bytes from the start of `line` a scan may read: its room, past
// its end, when it has any.
inline int64_t readable_bytes(const dyn *line) { return line->cap > 0 ? line->cap + 1 : line->len; }

// Releases a lexer attached to a rules record.
void release_lexer(void *lexer);

// The lexer that lire_regles_lex attached to a rules record; nullptr when
// the record has none. Inline: every line of a file asks for it.
inline Lexer *lexer_of(const dyn *rules) {
  return static_cast<Lexer *>(attached(rules, release_lexer));
}

// The lexer of a rules record, attached first when it has none; nullptr
// when the record cannot carry one. Throws std::bad_alloc.
Lexer *attach_lexer(dyn *rules);

}  // namespace kiv

#endif
