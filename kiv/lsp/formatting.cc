#include "lsp/formatting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formatter/engine.h"
#include "text/formatted_source.h"
#include "text/thread_environment.h"

namespace {

// Bytes [start, start + count) of `s`, as the engine's dynSubstr cuts them:
// nothing for a negative start or count or a start past the end.
std::string_view part(std::string_view s, int64_t start, int64_t count) {
  if (start < 0 || count < 0 || static_cast<size_t>(start) >= s.size()) return {};
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

// `line`, as the engine reads it (engine_line), rebuilt as the engine
// rebuilds it at `level`: its code from its first token on, indented, and a
// trailing comment after code at the tab stop past the code. Empty for a
// line without tokens, which the engine leaves empty.
std::string rebuilt_line(std::string_view line, int32_t level, SourceLexer &lexer) {
  const lex_ends ends = lexer.ends_of(line);
  if (ends.count == 0) return {};
  int32_t first = ends.first_code;
  int64_t start = ends.first_column;
  if (first == lexer.blank()) {
    first = ends.second_code;
    start = ends.second_column;
  }
  const auto size = static_cast<int64_t>(line.size());
  const bool comment = first != 0 && first != lexer.comment() && ends.last_code == lexer.comment();
  std::string rebuilt(
      static_cast<size_t>(indentation_of(lexer.kind_of(static_cast<uint16_t>(first)), level)), ' ');
  if (!comment) return rebuilt.append(part(line, start - 1, size - (start - 1)));
  const std::string_view code = part(line, start - 1, ends.last_column - start);
  rebuilt.append(code.substr(0, code.find_last_not_of(' ') + 1));
  rebuilt.resize(rebuilt.size() + 8 - rebuilt.size() % 8, ' ');
  return rebuilt.append(part(line, ends.last_column - 1, size - (ends.last_column - 1)));
}

// Line `line` of `text` as `levels` splits it, without its line feed.
std::string_view feed_line(std::string_view text, const LineLevels &levels, size_t line) {
  const size_t end = line + 1 < levels.count() ? levels.start(line + 1) - 1 : text.size();
  return text.substr(levels.start(line), end - levels.start(line));
}

// Line `line` of `text` (`as_typed`, a part of it, in its place) in its
// formatted form, byte order mark kept in front.
std::string formatted_line(std::string_view as_typed, size_t line, LineLevels &levels,
                           SourceLexer &lexer, bool crlf) {
  const std::string read = engine_line(as_typed, line == 0, crlf);
  const std::string_view mark = as_typed.substr(0, line == 0 ? byte_order_mark_size(as_typed) : 0);
  return std::string(mark).append(rebuilt_line(read, levels.level_before(line, crlf), lexer));
}

// Whether the formatted text of `doc` could pass the engine's room: no line
// is indented past the levels that its openers make, and a comment moves at
// most one tab stop.
bool may_pass_room(const Document &doc, const LineLevels &levels) {
  const uint64_t per_line = 3 * static_cast<uint64_t>(levels.openers()) + 10;
  return doc.text().size() + levels.count() * per_line > KIVFMT_MAX_OUTPUT;
}

}  // namespace

int formatted_document(Document &doc, const PathSettings &settings, Record *out) {
  struct env *const e = thread_environment();
  const std::string_view text = doc.text();
  if (settings.ignored)
    return dynLet(e, out->get(), text.data(), static_cast<int32_t>(text.size())) == 0 ? 0 : ENOMEM;
  std::string crlf_copy;
  std::string_view original;
  if (text.find("\r\n") == std::string_view::npos)
    return format_source(e, doc.record(), settings.format, out->get(), &crlf_copy, &original);
  // The engine takes the carriage returns out of the text it reads.
  if (text.size() > KIVFMT_MAX_SOURCE) return EFBIG;
  Record copy(e);
  if (dynLet(e, copy.get(), text.data(), static_cast<int32_t>(text.size())) != 0) return ENOMEM;
  return format_source(e, copy.get(), settings.format, out->get(), &crlf_copy, &original);
}

size_t feed_line_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return static_cast<size_t>(
      std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

int on_type_edits(Document &doc, const PathSettings &settings, size_t line, Record *formatted,
                  std::vector<ByteEdit> *edits) {
  const std::string_view text = doc.text();
  const size_t start = doc.line_start(line), end = doc.line_end(line);
  const size_t finished = feed_line_of(text, doc.line_start(line - 1));
  const size_t current = feed_line_of(text, start);
  std::vector<bool> lines(current + 1);
  lines[finished] = true;
  const std::string_view content = doc.line_text(line);
  if (content.find_first_not_of(" \t") != std::string_view::npos || finished == current) {
    lines[current] = true;
    if (const int error = formatted_document(doc, settings, formatted); error != 0) return error;
    *edits = line_edits(text, formatted->view(), lines);
    return 0;
  }
  // The new line is blank: it gets the indentation of a plain line there,
  // as the formatter gives it a word standing alone.
  const std::string probe = std::string(text.substr(0, start)).append("x").append(text.substr(end));
  Document probe_doc(probe);
  if (const int error = formatted_document(probe_doc, settings, formatted); error != 0)
    return error;
  const std::string_view after = formatted->view();
  *edits = line_edits(text, after, lines);
  size_t feed_start = 0;
  for (size_t n = 0; n < current && feed_start != std::string_view::npos; ++n) {
    feed_start = after.find('\n', feed_start);
    if (feed_start != std::string_view::npos) ++feed_start;
  }
  const std::string_view indentation =
      feed_start == std::string_view::npos
          ? std::string_view()
          : after.substr(feed_start, after.find_first_not_of(' ', feed_start) - feed_start);
  if (indentation != content) edits->push_back({start, end, indentation});
  return 0;
}

int typed_line_edits(Document &doc, LineLevels &levels, SourceLexer &lexer,
                     const PathSettings &settings, size_t line, Record *formatted,
                     std::vector<ByteEdit> *edits) {
  if (settings.ignored || settings.format.aligned || !settings.format.lines.empty() ||
      may_pass_room(doc, levels))
    return on_type_edits(doc, settings, line, formatted, edits);
  const std::string_view text = doc.text();
  const bool crlf = doc.holds_crlf();
  const size_t start = doc.line_start(line), end = doc.line_end(line);
  const size_t finished = levels.line_of(doc.line_start(line - 1));
  const size_t current = levels.line_of(start);
  const std::string_view content = doc.line_text(line);
  const bool blank =
      content.find_first_not_of(" \t") == std::string_view::npos && finished != current;
  std::string made =
      formatted_line(feed_line(text, levels, finished), finished, levels, lexer, crlf);
  const size_t first_size = made.size();
  if (!blank) {
    if (current != finished)
      made += formatted_line(feed_line(text, levels, current), current, levels, lexer, crlf);
  } else {
    // The new line is blank: it gets the indentation of a plain line there,
    // as the engine gives it a word standing alone.
    const std::string_view typed = feed_line(text, levels, current);
    const size_t at = start - levels.start(current);
    const std::string probe =
        std::string(typed.substr(0, at)).append("x").append(typed.substr(at + content.size()));
    const std::string rebuilt = formatted_line(probe, current, levels, lexer, crlf);
    made.append(rebuilt, 0, std::min(rebuilt.find_first_not_of(' '), rebuilt.size()));
  }
  if (dynLet(thread_environment(), formatted->get(), made.data(),
             static_cast<int32_t>(made.size())) != 0)
    return ENOMEM;
  const std::string_view kept = formatted->view();
  edits->clear();
  auto add = [&](size_t feed, std::string_view as_formatted) {
    const size_t base = levels.start(feed);
    for (const ByteEdit &e : line_edits(feed_line(text, levels, feed), as_formatted, {true}))
      edits->push_back({base + e.from, base + e.to, e.text});
  };
  add(finished, kept.substr(0, first_size));
  if (!blank && current != finished) add(current, kept.substr(first_size));
  if (blank && kept.substr(first_size) != content)
    edits->push_back({start, end, kept.substr(first_size)});
  return 0;
}
