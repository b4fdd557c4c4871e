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

// A Kiv source's blocks that do not pair up, each on its token.
std::vector<Problem> source_problems(std::string_view text, SourceLexer &lexer);

// A rule file's first error, as the rule parser reports it, on its line and
// column; none when the file parses.
std::vector<Problem> rule_problems(std::string_view text);

// The semantic tokens of lines [first, last) of `doc`, in the protocol's
// relative form (five numbers a token), columns and lengths in `e`; none on
// lines of kLongestHighlightedLine bytes or more
// (text/highlight.h).
std::vector<uint32_t> semantic_tokens(const Document &doc, Encoding e, SourceLexer &lexer,
                                      size_t first, size_t last);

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
