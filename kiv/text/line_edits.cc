#include "text/line_edits.h"

#include <algorithm>

#include "common/lines.h"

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

std::string edited_text(std::string_view text, const std::vector<ByteEdit> &edits) {
  std::string edited;
  size_t at = 0;
  for (const ByteEdit &e : edits) {
    edited.append(text.substr(at, e.from - at)).append(e.text);
    at = e.to;
  }
  return edited.append(text.substr(at));
}
