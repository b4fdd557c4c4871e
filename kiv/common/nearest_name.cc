/*
 * Guesses the name meant by a mistyped word. A unique abbreviation wins at once; otherwise each
 * name is measured by edit distance and the nearest is kept, unless another ties with it. The
 * guess is then quoted inside a translated message.
 */
#include "common/nearest_name.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/quoted_name.h"
#include "common/translation.h"

namespace {

size_t alignment_distance(std::string_view a, std::string_view b) {
  // Three rows: a swap looks two rows back.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // For "mft" against "fmt", at i = j = 2 the letters cross, so the cost is before[0] + 1 = 1
      // instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows: the one just filled becomes previous, and the oldest becomes current, to
    // be overwritten.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

size_t dashes(std::string_view s) { return std::min(s.find_first_not_of('-'), s.size()); }

}  // namespace

std::string nearest_name(std::string_view word, std::span<const std::string_view> names) {
  word = word.substr(0, word.find('='));
  if (word.size() <= dashes(word)) return {};
  std::string_view abbreviated;
  size_t abbreviating = 0;
  for (const std::string_view name : names)
    if (name.size() > word.size() && name.substr(0, word.size()) == word) {
      abbreviated = name;
      ++abbreviating;
    }
  if (abbreviating == 1) return std::string(abbreviated);
  std::string_view nearest;
  // Starting at 3 admits distances of 1 and 2 only.
  size_t least = 3, tied = 0;
  for (const std::string_view name : names) {
    const size_t d = alignment_distance(word, name);
    // For "-v" the bound is 1 / 2 = 0, so "-x" at distance 1 is refused.
    if (d == 0 || d > (name.size() - dashes(name)) / 2) continue;
    if (d < least) {
      least = d;
      nearest = name;
      tied = 1;
    } else if (d == least) {
      ++tied;
    }
  }
  return tied == 1 ? std::string(nearest) : std::string();
}

std::string suggestion(std::string_view word, std::span<const std::string_view> names) {
  const std::string name = nearest_name(word, names);
  return name.empty() ? std::string()
                      : translated_with(" (vouliez-vous dire %s ?)", {echoed_argument(name)});
}
