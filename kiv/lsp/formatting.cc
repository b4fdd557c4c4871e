#include "lsp/formatting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/lines.h"
#include "formatter/engine.h"
#include "text/formatted_source.h"
#include "text/thread_environment.h"

namespace {

bool continues_character(std::string_view s, size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// Whether `at` falls between the two bytes of a "\r\n".
bool splits_crlf(std::string_view s, size_t at) {
  return at > 0 && at < s.size() && s[at - 1] == '\r' && s[at] == '\n';
}

// The edit that turns `old_part`, at `base` in the old text, into
// `new_part`: only the bytes between their common start and common end,
// with both cuts on a character boundary of each side. Nothing when equal.
void add_edit(size_t base, std::string_view old_part, std::string_view new_part,
              std::vector<ByteEdit> *edits) {
  if (old_part == new_part) return;
  const size_t shorter = std::min(old_part.size(), new_part.size());
  size_t prefix = 0;
  while (prefix < shorter && old_part[prefix] == new_part[prefix]) ++prefix;
  while (prefix > 0 &&
         (continues_character(old_part, prefix) || continues_character(new_part, prefix) ||
          splits_crlf(old_part, prefix) || splits_crlf(new_part, prefix)))
    --prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix &&
         old_part[old_part.size() - 1 - suffix] == new_part[new_part.size() - 1 - suffix])
    ++suffix;
  while (suffix > 0 && (continues_character(old_part, old_part.size() - suffix) ||
                        continues_character(new_part, new_part.size() - suffix) ||
                        splits_crlf(old_part, old_part.size() - suffix) ||
                        splits_crlf(new_part, new_part.size() - suffix)))
    --suffix;
  edits->push_back({base + prefix, base + old_part.size() - suffix,
                    new_part.substr(prefix, new_part.size() - suffix - prefix)});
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

std::vector<ByteEdit> minimal_edits(std::string_view before, std::string_view after) {
  std::vector<ByteEdit> edits;
  if (before == after) return edits;
  const std::vector<std::string_view> old_lines = feed_lines(before), new_lines = feed_lines(after);
  const size_t paired = std::min(old_lines.size(), new_lines.size()) - 1;
  size_t old_at = 0, new_at = 0;
  for (size_t i = 0; i < paired; ++i) {
    add_edit(old_at, old_lines[i], new_lines[i], &edits);
    old_at += old_lines[i].size();
    new_at += new_lines[i].size();
  }
  // The rest, where one side has lines the other has not, as one pair.
  add_edit(old_at, before.substr(old_at), after.substr(new_at), &edits);
  return edits;
}

std::vector<ByteEdit> line_edits(std::string_view before, std::string_view after,
                                 const std::vector<bool> &lines) {
  std::vector<ByteEdit> edits;
  const std::vector<std::string_view> old_lines = feed_lines(before), new_lines = feed_lines(after);
  size_t old_at = 0;
  for (size_t i = 0; i < old_lines.size(); old_at += old_lines[i++].size()) {
    if (i >= lines.size() || !lines[i]) continue;
    // A line past the formatter's last was an empty one, which stays empty.
    const std::string_view formatted = i < new_lines.size() ? without_line_end(new_lines[i]) : "";
    add_edit(old_at, without_line_end(old_lines[i]), formatted, &edits);
  }
  return edits;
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
