#include "lsp/token_lines.h"

#include <algorithm>

TokenLines::TokenLines(size_t lines) : lines_(lines) {}

void TokenLines::replaced(size_t first, size_t old_last, size_t new_last) {
  if (!result_id_.empty()) {
    // The lines changed since the tokens were sent grow to take these in:
    // those they did not hold yet still have the tokens sent.
    Changed c = changed_.empty() ? Changed{first, old_last, 0} : changed_.front();
    const size_t from = std::min(c.first, first), to = std::max(c.last, old_last);
    for (size_t line = from; line <= to; ++line)
      if (changed_.empty() || line < changed_.front().first || line > changed_.front().last)
        c.old_numbers += lines_[line].tokens.size() / 3 * 5;
    c.first = from;
    c.last = to - old_last + new_last;
    changed_.assign(1, c);
  }
  const auto at = lines_.begin() + static_cast<ptrdiff_t>(first);
  if (new_last > old_last)
    lines_.insert(at + static_cast<ptrdiff_t>(old_last - first) + 1, new_last - old_last, Line());
  else
    lines_.erase(at + static_cast<ptrdiff_t>(new_last - first) + 1,
                 at + static_cast<ptrdiff_t>(old_last - first) + 1);
  for (size_t line = first; line <= new_last; ++line) {
    lines_[line].tokens.clear();
    lines_[line].lexed = false;
  }
}

void TokenLines::lex(const Document &doc, Encoding e, SourceLexer &lexer, size_t first,
                     size_t last) {
  if (!highlighter_) highlighter_ = std::make_unique<Highlighter>(lexer);
  for (size_t line = first; line <= last && line < lines_.size(); ++line) {
    if (lines_[line].lexed) continue;
    line_tokens(doc, line, e, *highlighter_, &lines_[line].tokens);
    lines_[line].lexed = true;
  }
}

void TokenLines::sent() {
  changed_.clear();
  result_id_ = std::to_string(++sent_count_);
}

std::vector<uint32_t> TokenLines::all(const Document &doc, Encoding e, SourceLexer &lexer) {
  lex(doc, e, lexer, 0, lines_.size());
  std::vector<uint32_t> data;
  TokenCursor cursor;
  for (size_t line = 0; line < lines_.size(); ++line)
    append_relative(lines_[line].tokens.data(), lines_[line].tokens.size(), line, &cursor, &data);
  sent();
  return data;
}

TokenLines::Edit TokenLines::edit_since_sent(const Document &doc, Encoding e, SourceLexer &lexer) {
  Edit edit;
  if (changed_.empty()) {
    sent();
    return edit;
  }
  const Changed c = changed_.front();
  lex(doc, e, lexer, c.first, c.last);
  // The lines before the change keep their numbers; the relative form of
  // the changed lines counts from the last token before them.
  TokenCursor cursor;
  for (size_t line = 0; line < c.first; ++line) {
    const std::vector<uint32_t> &t = lines_[line].tokens;
    edit.start += t.size() / 3 * 5;
    if (!t.empty()) cursor = {line, t[t.size() - 3]};
  }
  for (size_t line = c.first; line <= c.last; ++line)
    append_relative(lines_[line].tokens.data(), lines_[line].tokens.size(), line, &cursor,
                    &edit.data);
  edit.deleted = c.old_numbers;
  // The first token after them counts its line from the last one before
  // it, which may have moved: it is written again.
  for (size_t line = c.last + 1; line < lines_.size(); ++line) {
    const std::vector<uint32_t> &t = lines_[line].tokens;
    if (t.empty()) continue;
    append_relative(t.data(), 3, line, &cursor, &edit.data);
    edit.deleted += 5;
    break;
  }
  sent();
  return edit;
}
