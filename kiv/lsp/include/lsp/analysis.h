// What the server reads from a document's text: the problems it underlines,
// its highlighting, its folds and its outline.
#ifndef KIV_LSP_ANALYSIS_H
#define KIV_LSP_ANALYSIS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/document.h"
#include "lsp/protocol.h"
#include "text/block_check.h"
#include "text/highlight.h"
#include "text/source_lexer.h"

// A span of the text, in bytes from its start.
struct Span {
  size_t from, to;
};

struct Problem {
  Span where;
  DiagnosticSeverity severity;
  std::string message;
};

// A Kiv source's blocks that do not pair up, each on its token: the block
// check's `warnings` of `text`.
std::vector<Problem> source_problems(std::string_view text,
                                     const std::vector<BlockWarning> &warnings, SourceLexer &lexer);

// A rule file's first error, as the rule parser reports it, on its line and
// column; none when the file parses.
std::vector<Problem> rule_problems(std::string_view text);

// The semantic tokens of lines [first, last) of `doc`, in the protocol's
// relative form (five numbers a token), columns and lengths in `e`; none on
// lines of kLongestHighlightedLine bytes or more (text/highlight.h). A Kiv
// source's classes under the source lexer, a rule file's under the rule
// files' one.
std::vector<uint32_t> semantic_tokens(const Document &doc, Encoding e, SourceLexer &lexer,
                                      size_t first, size_t last);

// The semantic tokens of line `line` of `doc` on their own, three numbers
// a token (its start and length in `e`, its type), appended to *out.
void line_tokens(const Document &doc, size_t line, Encoding e, Highlighter &highlighter,
                 std::vector<uint32_t> *out);

// Where the last token written is: the relative form counts from it.
struct TokenCursor {
  size_t line = 0;
  uint32_t start = 0;
};

// `tokens`, tokens of line `line` as line_tokens gives them (`count`
// numbers), appended to *data in the relative form from *cursor, which
// moves to the last of them.
void append_relative(const uint32_t *tokens, size_t count, size_t line, TokenCursor *cursor,
                     std::vector<uint32_t> *data);

struct Fold {
  size_t first, last;  // the starts of its first and last lines, in bytes
  bool comment;
};

// Blocks that span lines, and runs of two or more comment lines.
std::vector<Fold> folds(std::string_view text, SourceLexer &lexer);

struct Symbol {
  std::string name;
  SymbolKind kind;
  Span range, selection;
  std::vector<Symbol> children;
};

// sub, class, library and background, nested as their blocks nest.
std::vector<Symbol> symbols(std::string_view text, SourceLexer &lexer);

#endif
