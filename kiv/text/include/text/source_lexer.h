// Kiv source lines cut into tokens by the rule set "kivlex", the lexer the
// formatter's engine runs, with the engine's kind of each line; or the lines
// of a rule file, by "lexlex", the rule parser's own lexer.
#ifndef KIV_TEXT_SOURCE_LEXER_H
#define KIV_TEXT_SOURCE_LEXER_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "common/record.h"
#include "formatter/engine.h"

// The bytes of the UTF-8 byte order mark that `text` starts with, 3 or 0.
// A source keeps its mark in front of it, but the engine, the lexer and
// the block check read the rest: as Kiv the mark is nothing.
inline size_t byte_order_mark_size(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

struct SourceToken {
  int32_t start;   // byte offset in the line, from 0
  int32_t length;  // in bytes
  uint16_t code;   // class code; 0 for a byte that no class matches
};

// A line's first token that is not blank.
struct LineWord {
  int32_t start;  // byte offset in the line, from 0
  uint16_t code;  // class code; 0 for a byte that no class matches
};

// Owns the rule set it loaded into the calling thread's environment; used
// on that thread only.
class SourceLexer {
 public:
  // Makes the environment ready and loads "kivlex" (ok() tells whether it
  // could), filling the thread's token-class record as the engine does.
  SourceLexer();
  // Loads "lexlex" for the lines of rule files (ok() tells whether it could);
  // their lines have no engine kind: kind_of is plain for every code. The
  // thread's token-class record is left as it was.
  struct RuleFiles {};
  explicit SourceLexer(RuleFiles);
  SourceLexer(const SourceLexer &) = delete;
  SourceLexer &operator=(const SourceLexer &) = delete;

  bool ok() const { return ok_; }
  // Whether this lexer reads rule files ("lexlex") rather than Kiv sources.
  bool reads_rule_files() const { return rule_files_; }

  // Hands the tokens of `line` (no line feed inside), in order, to
  // `each(const SourceToken &)`, until it returns false: no list of them is
  // made, so that a huge line costs no more than its copy, and a caller that
  // needs a line's first tokens alone stops there. Throws std::bad_alloc
  // when memory runs out, and what `each` throws.
  template <class Each>
  void walk_line(std::string_view line, Each &&each) {
    struct Context {
      Each &each;
      std::exception_ptr thrown;
    } context{each, nullptr};
    walk(
        line,
        [](void *c, int64_t column, int64_t length, int32_t code) -> int32_t {
          auto *walk = static_cast<Context *>(c);
          try {
            return walk->each(SourceToken{static_cast<int32_t>(column - 1),
                                          static_cast<int32_t>(length),
                                          static_cast<uint16_t>(code)})
                       ? 0
                       : 1;
          } catch (...) {  // nothing may leave through the library's scan
            walk->thrown = std::current_exception();
            return 1;
          }
        },
        &context);
    if (context.thrown) std::rethrow_exception(context.thrown);
  }

  // The first token of `line` (no line feed inside) that is not blank,
  // found from the line's ends alone (bornes_lex): no token is listed, so a
  // huge line costs no more than its copy. False when the line has none.
  // Throws std::bad_alloc when memory runs out.
  bool first_word_of(std::string_view line, LineWord *word);
  // What the engine reads of `line` (no line feed inside) to rebuild it:
  // the count and ends of its tokens, as bornes_lex gives them (all zeros
  // for an empty line). Throws std::bad_alloc when memory runs out.
  lex_ends ends_of(std::string_view line);
  // The first token that is not blank among `ends`, a line's from ends_of;
  // false when the line has none.
  bool first_word_in(const lex_ends &ends, LineWord *word) const;

  // The code of class `name`, 0 when the rule set has no such class.
  uint16_t code_of(const char *name);
  // The name of class `code`, empty when unknown; valid while this lives.
  std::string_view name_of(uint16_t code) const;

  line_kind kind_of(uint16_t code) const {
    return kinds_ != nullptr ? static_cast<line_kind>(kinds_[code]) : LINE_PLAIN;
  }
  uint16_t blank() const { return blank_; }
  uint16_t comment() const { return comment_; }

 private:
  // jetons_lex over `line`, copied into line_ first.
  void walk(std::string_view line, lex_token_fn each, void *context);
  // The copy of a line of a megabyte or more is given back once read, as
  // libkiv gives back the scan's room: it would otherwise stay as long as
  // this lexer.
  static constexpr int64_t kLargeLine = 1 << 20;
  void release_if_large();

  // Loads `rule_set` and reads its class names.
  SourceLexer(const char *rule_set, bool rule_files);

  bool ok_ = false;
  bool rule_files_;
  struct env *e_;  // the calling thread's, as the engine's own
  Record rules_, line_, scratch_;
  uint16_t blank_ = 0, comment_ = 0;
  struct ClassList;
  std::shared_ptr<ClassList> classes_;  // shared with the thread's lexers of the same list
  // By class code: the thread's table (line_kinds_for), which the engine's
  // runs on this thread keep as it is, since they load the same rule set.
  const unsigned char *kinds_ = nullptr;
};

#endif
