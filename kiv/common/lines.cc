/*
 * Cuts text at line feeds and strips line ends by narrowing views; no bytes are copied, so a
 * result is valid only while the caller's text is.
 */
#include "common/lines.h"

std::vector<std::string_view> feed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  for (size_t feed; (feed = text.find('\n', at)) != std::string_view::npos; at = feed + 1)
    lines.push_back(text.substr(at, feed + 1 - at));
  lines.push_back(text.substr(at));
  return lines;
}

std::string_view without_feed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

std::string_view without_line_end(std::string_view line) {
  // The feed goes first, uncovering the carriage return before it.
  line = without_feed(line);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
