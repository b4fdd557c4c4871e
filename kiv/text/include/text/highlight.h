// The highlighting of Kiv source lines: which tokens the language server
// colours, and as what. The server's semantic tokens and the playground's
// colours both come from here, so that an editor and the page agree.
#ifndef KIV_TEXT_HIGHLIGHT_H
#define KIV_TEXT_HIGHLIGHT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/source_lexer.h"

// The types, numbered in the order of token_type_legend().
enum class TokenType : int8_t {
  none = -1,
  comment,
  string,
  number,
  keyword,
  op,
  variable,
  function
};

// The names of the types, as the server's legend sends them.
const std::vector<std::string> &token_type_legend();

// Lines this long or longer get no highlighting: the server's answer holds
// five numbers a token, a multiple of the line that a huge line of short
// tokens would make tens of times its size, and editors stop highlighting
// lines far shorter.
constexpr size_t kLongestHighlightedLine = 1 << 20;

struct HighlightedToken {
  size_t start, length;  // in bytes of the line, from 0
  TokenType type;        // never TokenType::none
};

// Reads lines through a lexer it borrows (which must outlive it), keeping
// each class's type once looked up; on the lexer's thread only.
class Highlighter {
 public:
  explicit Highlighter(SourceLexer &lexer) : lexer_(lexer) {}

  // Hands the highlighted tokens of `line` (without its line end), in
  // order, to `each(const HighlightedToken &)`; blanks and bytes no class
  // matches are left out, and so is every token of a line of
  // kLongestHighlightedLine bytes or more. On a text's first line
  // (`first`), a UTF-8 byte order mark is lexed as nothing but counted in
  // the starts. Throws std::bad_alloc when memory runs out.
  template <class Each>
  void walk_line(std::string_view line, bool first, Each &&each) {
    if (line.size() >= kLongestHighlightedLine) return;
    const size_t mark = first ? byte_order_mark_size(line) : 0;
    lexer_.walk_line(line.substr(mark), [&](const SourceToken &t) {
      const TokenType type = type_of(t.code);
      if (type != TokenType::none)
        each(HighlightedToken{mark + static_cast<size_t>(t.start), static_cast<size_t>(t.length),
                              type});
      return true;
    });
  }

 private:
  TokenType type_of(uint16_t code);

  SourceLexer &lexer_;
  std::vector<int8_t> types_;  // by class code; kUnknown until looked up
  static constexpr int8_t kUnknown = -2;
};

#endif
