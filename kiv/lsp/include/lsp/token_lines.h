// The semantic tokens of an open Kiv document kept line by line, for a
// client that takes them as edits of those it was last sent: a change
// marks the lines it touched, and the next answer lexes those lines alone
// and says how they replace what the client holds.
#ifndef KIV_LSP_TOKEN_LINES_H
#define KIV_LSP_TOKEN_LINES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/document.h"
#include "lsp/protocol.h"
#include "text/source_lexer.h"

class TokenLines {
 public:
  // For a document of `lines` lines, none of them lexed yet.
  explicit TokenLines(size_t lines);

  // Lines [first, old_last] of the document became [first, new_last];
  // those after only moved.
  void replaced(size_t first, size_t old_last, size_t new_last);

  // The tokens of every line of `doc`, as semantic_tokens gives them; they
  // are then the last sent, under a new result_id().
  std::vector<uint32_t> all(const Document &doc, Encoding e, SourceLexer &lexer);

  // The one edit that turns the tokens last sent, in the relative form,
  // into those of `doc` now: `deleted` numbers from `start` replaced with
  // `data` (nothing when nothing changed). These are then the last sent,
  // under a new result_id().
  struct Edit {
    size_t start = 0, deleted = 0;
    std::vector<uint32_t> data;
  };
  Edit edit_since_sent(const Document &doc, Encoding e, SourceLexer &lexer);

  // The id of the tokens last sent; empty before any.
  const std::string &result_id() const { return result_id_; }

 private:
  struct Line {
    std::vector<uint32_t> tokens;  // as line_tokens gives them
    bool lexed = false;
  };
  // Lexes the lines of [first, last] not lexed since their last change.
  void lex(const Document &doc, Encoding e, SourceLexer &lexer, size_t first, size_t last);
  void sent();

  std::vector<Line> lines_;
  // The lines changed since the tokens were last sent: [first, last] now,
  // holding `old_numbers` numbers of the relative form then.
  struct Changed {
    size_t first, last, old_numbers;
  };
  std::vector<Changed> changed_;  // at most one
  // Made from the lexer the first lexing is given, which every call must
  // give: the server's, that outlives its documents.
  std::unique_ptr<Highlighter> highlighter_;
  uint64_t sent_count_ = 0;
  std::string result_id_;
};

#endif
