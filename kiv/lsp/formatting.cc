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

// A line as the engine rebuilds it: its code from its first token on,
// indented, and a trailing comment after code, which goes at a tab stop
// past the code.
struct RebuiltLine {
  std::string code;          // empty for a line without tokens, left empty
  std::string_view comment;  // a part of the line read
  bool has_comment = false;
};

// `line`, as the engine reads it (engine_line), rebuilt at `level`.
RebuiltLine rebuilt_line(std::string_view line, int32_t level, SourceLexer &lexer) {
  RebuiltLine r;
  const lex_ends ends = lexer.ends_of(line);
  if (ends.count == 0) return r;
  int32_t first = ends.first_code;
  int64_t start = ends.first_column;
  if (first == lexer.blank()) {
    first = ends.second_code;
    start = ends.second_column;
  }
  const auto size = static_cast<int64_t>(line.size());
  r.has_comment = first != 0 && first != lexer.comment() && ends.last_code == lexer.comment();
  r.code.assign(
      static_cast<size_t>(engine_indentation(lexer.kind_of(static_cast<uint16_t>(first)), level)),
      ' ');
  if (!r.has_comment) {
    r.code.append(part(line, start - 1, size - (start - 1)));
    return r;
  }
  const std::string_view code = part(line, start - 1, ends.last_column - start);
  r.code.append(code.substr(0, code.find_last_not_of(' ') + 1));
  r.comment = part(line, ends.last_column - 1, size - (ends.last_column - 1));
  return r;
}

// The lines of a text, split at line feeds, as the engine rebuilds them
// from the levels kept for it, one at a time.
class EngineLines {
 public:
  EngineLines(std::string_view text, LineLevels &levels, SourceLexer &lexer, bool crlf,
              bool aligned)
      : text_(text), levels_(levels), lexer_(lexer), crlf_(crlf), aligned_(aligned) {}

  // Line `line` is read as `bytes` in place of its own (which must leave
  // the levels after it as they are).
  void stand_in(size_t line, std::string bytes) {
    stood_in_ = line;
    stand_in_ = std::move(bytes);
  }

  // Line `line` as typed, without its line feed.
  std::string_view as_typed(size_t line) const {
    if (line == stood_in_) return stand_in_;
    const size_t end = line + 1 < levels_.count() ? levels_.start(line + 1) - 1 : text_.size();
    return text_.substr(levels_.start(line), end - levels_.start(line));
  }

  // Line `line` in its formatted form, a byte order mark kept in front; a
  // comment after code at its own tab stop or, aligned, at that of the
  // widest code of the run of such lines around it.
  std::string formatted(size_t line) {
    std::string read;
    const RebuiltLine r = rebuilt(line, &read);
    const std::string_view typed = as_typed(line);
    std::string out(typed.substr(0, line == 0 ? byte_order_mark_size(typed) : 0));
    out += r.code;
    if (!r.has_comment) return out;
    size_t widest = r.code.size();
    if (aligned_) {
      for (size_t before = line; before > 0 && has_comment_after_code(before - 1, &widest);)
        --before;
      for (size_t after = line + 1;
           after < levels_.count() && has_comment_after_code(after, &widest);)
        ++after;
    }
    out.resize(out.size() - r.code.size() +
                   static_cast<size_t>(engine_tab_stop(static_cast<int32_t>(widest))),
               ' ');
    return out.append(r.comment);
  }

 private:
  // `line` rebuilt from *read, which is made its bytes as the engine reads
  // them.
  RebuiltLine rebuilt(size_t line, std::string *read) {
    *read = engine_line(as_typed(line), line == 0, crlf_);
    return rebuilt_line(*read, levels_.level_before(line, crlf_), lexer_);
  }
  // Whether `line` ends with a comment after code; *widest then takes in
  // the width of its code.
  bool has_comment_after_code(size_t line, size_t *widest) {
    std::string read;
    const RebuiltLine r = rebuilt(line, &read);
    if (r.has_comment) *widest = std::max(*widest, r.code.size());
    return r.has_comment;
  }

  std::string_view text_;
  LineLevels &levels_;
  SourceLexer &lexer_;
  const bool crlf_, aligned_;
  size_t stood_in_ = SIZE_MAX;
  std::string stand_in_;
};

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
  if (settings.ignored || !settings.format.lines.empty() || may_pass_room(doc, levels))
    return on_type_edits(doc, settings, line, formatted, edits);
  const std::string_view text = doc.text();
  EngineLines lines(text, levels, lexer, doc.holds_crlf(), settings.format.aligned);
  const size_t start = doc.line_start(line), end = doc.line_end(line);
  const size_t finished = levels.line_of(doc.line_start(line - 1));
  const size_t current = levels.line_of(start);
  const std::string_view content = doc.line_text(line);
  const bool blank =
      content.find_first_not_of(" \t") == std::string_view::npos && finished != current;
  if (blank) {
    // The new line is blank: it gets the indentation of a plain line there,
    // as the engine gives a word standing alone; the line it ends is
    // formatted beside that word too.
    const std::string_view typed = lines.as_typed(current);
    const size_t at = start - levels.start(current);
    lines.stand_in(
        current,
        std::string(typed.substr(0, at)).append("x").append(typed.substr(at + content.size())));
  }
  std::string made = lines.formatted(finished);
  const size_t first_size = made.size();
  if (blank) {
    const std::string probe = lines.formatted(current);
    made.append(probe, 0, std::min(probe.find_first_not_of(' '), probe.size()));
  } else if (current != finished) {
    made += lines.formatted(current);
  }
  if (dynLet(thread_environment(), formatted->get(), made.data(),
             static_cast<int32_t>(made.size())) != 0)
    return ENOMEM;
  const std::string_view kept = formatted->view();
  edits->clear();
  auto add = [&](size_t feed, std::string_view as_formatted) {
    const size_t base = levels.start(feed);
    const size_t feed_end = feed + 1 < levels.count() ? levels.start(feed + 1) - 1 : text.size();
    for (const ByteEdit &e : line_edits(text.substr(base, feed_end - base), as_formatted, {true}))
      edits->push_back({base + e.from, base + e.to, e.text});
  };
  add(finished, kept.substr(0, first_size));
  if (!blank && current != finished) add(current, kept.substr(first_size));
  if (blank && kept.substr(first_size) != content)
    edits->push_back({start, end, kept.substr(first_size)});
  return 0;
}
