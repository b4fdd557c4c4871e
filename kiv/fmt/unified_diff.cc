#include "fmt/unified_diff.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/lines.h"
#include "common/quoted_name.h"

namespace {

constexpr size_t kContext = 3;

// The lines of a text, each with its line feed when it has one: a diff
// has no line after the last line feed.
std::vector<std::string_view> lines_with_feeds(std::string_view text) {
  std::vector<std::string_view> lines = feed_lines(text);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

void put_line(std::string *out, char sign, std::string_view line) {
  *out += sign;
  *out += line;
  if (line.empty() || line.back() != '\n') *out += "\n\\ No newline at end of file\n";
}

// "start,count" as diff writes it: the count is left out when it is 1, and
// an empty range starts at the line before it.
std::string range(size_t from, size_t count) {
  std::string r = std::to_string(count == 0 ? from : from + 1);
  if (count != 1) r += "," + std::to_string(count);
  return r;
}

struct Sides {
  std::vector<std::string_view> a, b;
  bool differs(size_t i) const { return i >= a.size() || i >= b.size() || a[i] != b[i]; }
  size_t lines() const { return std::max(a.size(), b.size()); }
};

// Lines [from, to) as one hunk.
void put_hunk(std::string *out, const Sides &s, size_t from, size_t to) {
  const auto count = [from, to](size_t n) { return from < n ? std::min(to, n) - from : 0; };
  *out += "@@ -" + range(from, count(s.a.size())) + " +" + range(from, count(s.b.size())) + " @@\n";
  for (size_t i = from; i < to;) {
    if (!s.differs(i)) {
      put_line(out, ' ', s.a[i++]);
      continue;
    }
    size_t end = i;
    while (end < to && s.differs(end)) ++end;
    for (size_t k = i; k < end && k < s.a.size(); ++k) put_line(out, '-', s.a[k]);
    for (size_t k = i; k < end && k < s.b.size(); ++k) put_line(out, '+', s.b[k]);
    i = end;
  }
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view path) {
  if (before == after) return {};
  const Sides s{lines_with_feeds(before), lines_with_feeds(after)};
  const std::string name(diff_path(path));
  std::string out =
      "--- " + quoted_patch_path("a/" + name) + "\n+++ " + quoted_patch_path("b/" + name) + "\n";
  const size_t n = s.lines();
  for (size_t i = 0; i < n;) {
    if (!s.differs(i)) {
      ++i;
      continue;
    }
    // A hunk runs from 3 lines before its first change to 3 lines after its
    // last, taking in every change whose context would touch it.
    const size_t from = i > kContext ? i - kContext : 0;
    size_t last = i;
    for (size_t j = i + 1; j < n && j <= last + 2 * kContext + 1; ++j)
      if (s.differs(j)) last = j;
    const size_t to = std::min(n, last + 1 + kContext);
    put_hunk(&out, s, from, to);
    i = to;
  }
  return out;
}

std::string diff_path(std::string_view path) {
  namespace fs = std::filesystem;
  if (path == "-") return std::string(path);
  std::error_code failed;
  const fs::path full = fs::absolute(fs::path(path), failed).lexically_normal();
  const fs::path here = fs::current_path(failed);
  if (!failed) {
    const fs::path below = full.lexically_relative(here);
    if (!below.empty() && *below.begin() != "..") return below.string();
  }
  return full.relative_path().string();
}

std::string colored_diff(std::string_view diff) {
  std::string out;
  size_t header_lines = 2;
  for (std::string_view line : lines_with_feeds(diff)) {
    const std::string_view text = line.substr(0, line.size() - (line.back() == '\n'));
    const char sign = text.empty() ? ' ' : text[0];
    const char *color = header_lines > 0           ? "\033[1m"
                        : text.rfind("@@", 0) == 0 ? "\033[36m"
                        : sign == '-'              ? "\033[31m"
                        : sign == '+'              ? "\033[32m"
                                                   : nullptr;
    if (header_lines > 0) --header_lines;
    if (color == nullptr) {
      out += line;
      continue;
    }
    out += color;
    out += text;
    out += "\033[m";
    out += line.substr(text.size());
  }
  return out;
}
