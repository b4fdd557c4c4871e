#include "lsp/line_levels.h"

#include <algorithm>
#include <iterator>

int32_t level_after(line_kind kind, int32_t level) {
  if (kind == LINE_OPENER) return level + 1;
  if (kind == LINE_CLOSER) return level > 0 ? level - 1 : 0;
  return level;
}

std::string engine_line(std::string_view line, bool first, bool crlf) {
  if (first) line.remove_prefix(byte_order_mark_size(line));
  std::string read(line);
  if (crlf) read.erase(std::remove(read.begin(), read.end(), '\r'), read.end());
  return read;
}

namespace {

// The engine's kind of a line whose tokens have `ends`: that of its first
// token, or of the second after blanks; a line without tokens leaves the
// level as a plain one.
line_kind kind_of_line(const lex_ends &ends, SourceLexer &lexer) {
  if (ends.count == 0) return LINE_PLAIN;
  const int32_t first = ends.first_code == lexer.blank() ? ends.second_code : ends.first_code;
  return lexer.kind_of(static_cast<uint16_t>(first));
}

}  // namespace

LineLevels::Kinds LineLevels::kinds_of(std::string_view text, size_t line,
                                       SourceLexer &lexer) const {
  const size_t from = starts_[line];
  const size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text.size();
  const std::string_view content = text.substr(from, end - from);
  const lex_ends ends = lexer.ends_of(engine_line(content, line == 0, false));
  const auto as_is = static_cast<unsigned char>(kind_of_line(ends, lexer));
  LineWord word{};
  if (content.find('\r') == std::string_view::npos) {
    // All three read the same bytes.
    const bool has_word = lexer.first_word_in(ends, &word);
    return {has_word ? word.start : -1, word.code, as_is, as_is};
  }
  const auto without_cr = static_cast<unsigned char>(
      kind_of_line(lexer.ends_of(engine_line(content, line == 0, true)), lexer));
  // The block check drops the carriage return before the line feed only.
  std::string_view checked = content.substr(0, content.size() - (content.back() == '\r'));
  if (line == 0) checked.remove_prefix(byte_order_mark_size(checked));
  const bool has_word = lexer.first_word_of(checked, &word);
  return {has_word ? word.start : -1, word.code, as_is, without_cr};
}

BlockScan LineLevels::block_scan(SourceLexer &lexer) const {
  if (!lexer.ok()) return {};
  BlockPairing pairing(lexer);
  for (size_t line = 0; line < kinds_.size(); ++line)
    if (kinds_[line].word_start >= 0)
      pairing.word(static_cast<int32_t>(line), {kinds_[line].word_start, kinds_[line].word_code});
  return pairing.finish();
}

LineLevels::LineLevels(std::string_view text, SourceLexer &lexer) {
  starts_.push_back(0);
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    starts_.push_back(static_cast<uint32_t>(at + 1));
  kinds_.reserve(starts_.size());
  for (size_t line = 0; line < starts_.size(); ++line) {
    kinds_.push_back(kinds_of(text, line, lexer));
    openers_ += opens(kinds_.back());
  }
  levels_.assign(starts_.size(), 0);
}

size_t LineLevels::line_of(size_t offset) const {
  return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                             starts_.begin()) -
         1;
}

void LineLevels::replaced(std::string_view text, size_t from, size_t to, size_t size,
                          SourceLexer &lexer) {
  const size_t first = line_of(from), last = line_of(to);
  const int64_t delta = static_cast<int64_t>(size) - static_cast<int64_t>(to - from);
  // The starts of the lines after `first` up to `last` were after line
  // feeds the edit took away; those the new bytes hold take their places.
  std::vector<uint32_t> made;
  for (size_t at = text.find('\n', from); at != std::string_view::npos && at < from + size;
       at = text.find('\n', at + 1))
    made.push_back(static_cast<uint32_t>(at + 1));
  const auto after = starts_.begin() + static_cast<ptrdiff_t>(last) + 1;
  for (auto s = after; s != starts_.end(); ++s) *s = static_cast<uint32_t>(*s + delta);
  starts_.insert(starts_.erase(starts_.begin() + static_cast<ptrdiff_t>(first) + 1, after),
                 made.begin(), made.end());
  const size_t changed = made.size() + 1;  // the lines from `first` the edit leaves
  for (size_t line = first; line <= last; ++line) openers_ -= opens(kinds_[line]);
  std::vector<Kinds> lexed;
  lexed.reserve(changed);
  for (size_t line = first; line < first + changed; ++line)
    lexed.push_back(kinds_of(text, line, lexer));
  const auto old_kinds = kinds_.begin() + static_cast<ptrdiff_t>(first);
  kinds_.insert(kinds_.erase(old_kinds, old_kinds + static_cast<ptrdiff_t>(last - first + 1)),
                lexed.begin(), lexed.end());
  for (const Kinds &k : lexed) openers_ += opens(k);
  levels_.resize(starts_.size());
  // The level before `first` stands: it comes from the lines before it.
  known_ = std::min(known_, first + 1);
}

int32_t LineLevels::level_before(size_t line, bool crlf) {
  if (crlf != levels_crlf_) {
    levels_crlf_ = crlf;
    known_ = 1;
  }
  for (; known_ <= line; ++known_)
    levels_[known_] = level_after(kind(known_ - 1, crlf), levels_[known_ - 1]);
  return levels_[line];
}
