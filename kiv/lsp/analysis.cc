/*
 * Turns a source text into what an editor shows of it: problems, coloured tokens, folds and a tree
 * of symbols. Problems, folds and symbols go through FeedLines, which changes the line and column
 * of a scanner or parser into byte offsets of the whole text. Tokens instead follow the lines of
 * Document, where a lone carriage return also ends a line, and are counted in units of the
 * client's encoding: line_tokens measures a line and append_relative then makes its tokens
 * relative to those before.
 */
#include "lsp/analysis.h"

#include <algorithm>
#include <optional>

#include "common/lines.h"
#include "text/block_check.h"
#include "text/rule_diagnostics.h"

namespace {

// The lines of a text split at line feeds, as the block check and the rule
// parser number them, each read where it starts and without its line end;
// the first starts after a byte order mark, as the block check's columns.
class FeedLines {
 public:
  explicit FeedLines(std::string_view text) : text_(text), lines_(feed_lines(text)) {
    if (!lines_.empty()) lines_[0].remove_prefix(byte_order_mark_size(lines_[0]));
  }
  size_t count() const { return lines_.size(); }
  // Taken from where the view points, so the first line of a text with a byte order mark starts at
  // 3, with no correction by callers. The text must outlive this object.
  size_t start(size_t line) const {
    return static_cast<size_t>(lines_[line].data() - text_.data());
  }
  std::string_view content(size_t line) const { return without_line_end(lines_[line]); }

 private:
  std::string_view text_;
  std::vector<std::string_view> lines_;  // views into text_
};

Span line_span(size_t line_start, const SourceToken &t) {
  return {line_start + static_cast<size_t>(t.start),
          line_start + static_cast<size_t>(t.start + t.length)};
}

}  // namespace

// A warning gives only a line and a column, both from 0, so the line is walked again to mark the
// whole token there. The warnings must come from this same text: their lines are used as indexes
// without a check.
std::vector<Problem> source_problems(std::string_view text,
                                     const std::vector<BlockWarning> &warnings,
                                     SourceLexer &lexer) {
  const FeedLines lines(text);
  std::vector<Problem> problems;
  for (const BlockWarning &w : warnings) {
    const size_t line = static_cast<size_t>(w.line);
    // Stays an empty span at the column when no token starts exactly there.
    Span where{lines.start(line) + static_cast<size_t>(w.column),
               lines.start(line) + static_cast<size_t>(w.column)};
    lexer.walk_line(lines.content(line), [&](const SourceToken &t) {
      if (t.start == w.column) where = line_span(lines.start(line), t);
      return t.start < w.column;
    });
    problems.push_back({where, DiagnosticSeverity::warning, w.message});
  }
  return problems;
}

std::vector<Problem> rule_problems(std::string_view text) {
  const std::optional<RuleError> found = first_rule_error(text);
  if (!found) return {};
  const RuleError &e = *found;
  const FeedLines lines(text);
  // Kept when the error's line is not in the text: its first byte is then marked, or nothing in an
  // empty text.
  size_t at = 0, line_end = text.size();
  if (e.line >= 1 && static_cast<size_t>(e.line) <= lines.count()) {
    const size_t line = static_cast<size_t>(e.line - 1);
    const std::string_view content = lines.content(line);
    // Columns count the bytes the parser saw: no byte order mark (the
    // first line starts after it), no carriage return.
    size_t column = 0;
    // With "a\rbc" and column 3, the carriage return is stepped over without being counted, which
    // gives byte 3, the "c".
    for (size_t c = 1; column < content.size() && c < static_cast<size_t>(e.column); ++column)
      if (content[column] != '\r') ++c;
    at = lines.start(line) + std::min(column, content.size());
    line_end = lines.start(line) + content.size();
  }
  // An error at the end of its line gets an empty span, as the mark must not take in the line end.
  return {{{at, std::min(at + 1, line_end)}, DiagnosticSeverity::error, e.message}};
}

// Appends three numbers a token: start, length and type, the start still counted from the line's
// own beginning.
void line_tokens(const Document &doc, size_t line, Encoding e, Highlighter &highlighter,
                 std::vector<uint32_t> *out) {
  const std::string_view text = doc.line_text(line);
  size_t counted = 0;  // bytes of the line whose units are in `units`
  uint32_t units = 0;
  highlighter.walk_line(text, line == 0, [&](const HighlightedToken &t) {
    // Adds only the units since the last token's start, so a long line is not counted again for
    // each token; this needs tokens in rising order. In UTF-16, a token at byte 3 after "é "
    // starts at unit 2.
    units += static_cast<uint32_t>(units_of(text.substr(counted, t.start - counted), e));
    const auto length = static_cast<uint32_t>(units_of(text.substr(t.start, t.length), e));
    counted = t.start;
    out->insert(out->end(), {units, length, static_cast<uint32_t>(t.type)});
  });
}

void append_relative(const uint32_t *tokens, size_t count, size_t line, TokenCursor *cursor,
                     std::vector<uint32_t> *data) {
  for (size_t i = 0; i + 2 < count; i += 3) {
    const uint32_t start = tokens[i];
    const uint32_t delta_start = line == cursor->line ? start - cursor->start : start;
    data->insert(data->end(), {static_cast<uint32_t>(line - cursor->line), delta_start,
                               tokens[i + 1], tokens[i + 2], 0u});
    cursor->line = line;
    cursor->start = start;
  }
}

std::vector<uint32_t> semantic_tokens(const Document &doc, Encoding e, SourceLexer &lexer,
                                      size_t first, size_t last) {
  Highlighter highlighter(lexer);
  std::vector<uint32_t> data, tokens;
  TokenCursor cursor;
  // A range past the end of the document is cut, and gives no tokens if it starts there.
  last = std::min(last, doc.line_count());
  for (size_t line = first; line < last; ++line) {
    tokens.clear();
    line_tokens(doc, line, e, highlighter, &tokens);
    append_relative(tokens.data(), tokens.size(), line, &cursor, &data);
  }
  return data;
}

std::vector<Fold> folds(std::string_view text, SourceLexer &lexer) {
  const FeedLines lines(text);
  std::vector<Fold> found;
  for (const Block &b : scan_blocks(text, lexer).blocks)
    if (b.close_line > b.open_line)
      found.push_back({lines.start(static_cast<size_t>(b.open_line)),
                       lines.start(static_cast<size_t>(b.close_line)), false});
  size_t run = 0;  // comment lines before this one
  for (size_t line = 0; line <= lines.count(); ++line) {
    LineWord word;
    const bool is_comment = line < lines.count() &&
                            lexer.first_word_of(lines.content(line), &word) &&
                            word.code == lexer.comment();
    if (is_comment) {
      ++run;
      continue;
    }
    if (run >= 2) found.push_back({lines.start(line - run), lines.start(line - 1), true});
    run = 0;
  }
  return found;
}

std::vector<Symbol> symbols(std::string_view text, SourceLexer &lexer) {
  const FeedLines lines(text);
  const uint16_t sub = lexer.code_of("sub"), library = lexer.code_of("library"),
                 background = lexer.code_of("background"), class_ = lexer.code_of("class");
  // The symbol a line opens with `keyword` as its first word; the name is
  // the next word, or the keyword when none follows. Only the first two
  // words are read.
  auto symbol_at = [&](size_t line, SymbolKind kind, size_t end) {
    const std::string_view content = lines.content(line);
    std::optional<SourceToken> keyword, name;
    lexer.walk_line(content, [&](const SourceToken &t) {
      if (t.code == lexer.blank()) return true;
      // Tested before keyword is set, or the keyword would become its own name.
      if (keyword && t.code != lexer.comment()) name = t;
      if (!keyword) keyword = t;
      return t.start == keyword->start;  // the word after the keyword ends the walk
    });
    const SourceToken &t = name ? *name : *keyword;
    return Symbol{
        std::string(content.substr(static_cast<size_t>(t.start), static_cast<size_t>(t.length))),
        kind,
        {lines.start(line) + static_cast<size_t>(keyword->start), end},
        line_span(lines.start(line), t),
        {}};
  };
  std::vector<Symbol> flat;
  for (const Block &b : scan_blocks(text, lexer).blocks) {
    if (b.opener != sub && b.opener != library && b.opener != background) continue;
    // A block never closed reaches the end of the text, and so can hold the symbols after it.
    const size_t end = b.close_line < 0
                           ? text.size()
                           : lines.start(static_cast<size_t>(b.close_line)) +
                                 lines.content(static_cast<size_t>(b.close_line)).size();
    flat.push_back(symbol_at(static_cast<size_t>(b.open_line),
                             b.opener == sub ? SymbolKind::function : SymbolKind::module, end));
  }
  for (size_t line = 0; line < lines.count(); ++line) {
    LineWord word;
    if (lexer.first_word_of(lines.content(line), &word) && word.code == class_)
      flat.push_back(
          symbol_at(line, SymbolKind::class_, lines.start(line) + lines.content(line).size()));
  }
  // Classes were added after all blocks; the nesting below needs symbols in order of their start.
  std::stable_sort(flat.begin(), flat.end(),
                   [](const Symbol &a, const Symbol &b) { return a.range.from < b.range.from; });
  // Each symbol goes into the last one still open around it.
  std::vector<Symbol> roots;
  // These pointers survive the growth of the vectors: a symbol is only added to the roots when
  // none is open, or to the children of the innermost open one, none of which is open then. With a
  // library over 0 to 100 and a sub over 10 to 40, a sub over 50 to 90 closes the first sub and
  // joins it in the library.
  std::vector<Symbol *> open;
  for (Symbol &s : flat) {
    while (!open.empty() && open.back()->range.to < s.range.to) open.pop_back();
    std::vector<Symbol> &siblings = open.empty() ? roots : open.back()->children;
    siblings.push_back(std::move(s));
    open.push_back(&siblings.back());
  }
  return roots;
}
