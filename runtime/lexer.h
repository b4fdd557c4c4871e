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

#include "lex_tables.h"

namespace kiv {

// A loaded rule set, attached to its rules record: the shared tables, and
// the scratch of the record's `lex` calls, kept to avoid allocating per line.
struct Lexer {
  std::shared_ptr<const LexTables> tables;

  // The tokens of the line, in order, each as its class code and length
  // (a token starts where the one before it ends): three bytes a token,
  // as a long line of short tokens holds nearly one token per byte or two.
  // A length of 255 or more is kept apart. The room grows by realloc: for
  // a long line the system moves whole pages instead of copying every
  // token again at each doubling.
  class TokenList {
   public:
    static constexpr uint8_t kLongLen = 255;  // the length is in long_lens_
    TokenList() = default;
    ~TokenList() {
      std::free(codes_);
      std::free(lens_);
    }
    TokenList(const TokenList &) = delete;
    TokenList &operator=(const TokenList &) = delete;
    void clear() {
      size_ = 0;
      long_lens_.clear();
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int32_t code(size_t t) const { return codes_[t]; }
    // Throws std::bad_alloc when the room cannot grow.
    void push_back(int64_t len, int32_t code) {
      if (size_ == capacity_) grow();
      if (len >= kLongLen) long_lens_.push_back(len);
      codes_[size_] = static_cast<uint16_t>(code);
      lens_[size_++] = static_cast<uint8_t>(len >= kLongLen ? kLongLen : len);
    }

    // Walks the tokens in order.
    class Cursor {
     public:
      explicit Cursor(const TokenList &list) : list_(list) {}
      bool done() const { return t_ == list_.size_; }
      int64_t start() const { return start_; }
      int32_t code() const { return list_.codes_[t_]; }
      int64_t len() const {
        const uint8_t len = list_.lens_[t_];
        return __builtin_expect(len == kLongLen, 0) ? list_.long_lens_[long_] : len;
      }
      void next() {
        start_ += len();
        long_ += list_.lens_[t_] == kLongLen;
        ++t_;
      }

     private:
      const TokenList &list_;
      size_t t_ = 0, long_ = 0;
      int64_t start_ = 0;
    };

   private:
    void grow();
    uint16_t *codes_ = nullptr;
    uint8_t *lens_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    std::vector<int64_t> long_lens_;
  };
  TokenList tokens;

  // (position, state) pairs known to lead to no accept, so that no scan
  // walks the same dead road twice: every byte is then examined a bounded
  // number of times. The last stretch of a road spent in one state (the
  // body of a string or comment left open to the end of the line) is kept
  // as one interval of positions; the other pairs are kept in a table of
  // one state per position, made only for a line that needs it and paid
  // for only where written; further pairs at a position go to a set.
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
  // byte no pattern matches alone with code 0), in time linear in its size.
  // `readable` bytes (line.size() or more) may be read from its start.
  void tokenize(std::string_view line, int64_t readable);

  // Whether a scan at `pos` in `state` is known to lead nowhere.
  bool is_dead_end(int64_t pos, int32_t state) const;

 private:
  void forget_dead_ends();
  void add_dead_end(int64_t pos, int32_t state);
  void add_dead_ends(int64_t first, int64_t last, int32_t state);
  void remember_dead_ends(const uint8_t *bytes, int64_t pos, int64_t from, int64_t stop,
                          int32_t last);
  int64_t line_len_ = 0;  // of the line being tokenized
};

}  // namespace kiv

#endif
