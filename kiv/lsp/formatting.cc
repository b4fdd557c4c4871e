#include "lsp/formatting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formatter/engine.h"
#include "text/formatted_source.h"
#include "text/thread_environment.h"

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
