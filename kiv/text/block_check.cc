/*
 * Finds the blocks of a source from the first word of each line and warns about those that do not
 * pair up. The pairing table is turned into lexer codes once per scan, then one pass over the
 * lines keeps a stack of open blocks that closers unwind and middles only look at. Blocks still on
 * the stack at the end are reported too, and the warnings are put in line order.
 */
#include "text/block_check.h"

#include <algorithm>
#include <array>
#include <new>

#include "common/translation.h"

namespace {

// What a closer or a middle pairs with, by class name.
struct Pairing {
  const char *word;
  // Shorter lists are filled with null pointers, which end the loop that looks the codes up.
  std::array<const char *, 3> partners;  // openers it closes or continues
};

constexpr Pairing kPairings[] = {
    {"endif", {"if"}},
    {"endsub", {"sub"}},
    {"endloop", {"loop"}},
    {"endfor", {"foreach"}},
    {"end", {"begin", "library", "background"}},
    {"else", {"if"}},
    {"elseif", {"if"}},
    {"except", {"begin"}},
};

// The partner codes of each closer and middle code, looked up once.
class Partners {
 public:
  explicit Partners(SourceLexer &lexer) {
    for (const Pairing &p : kPairings) {
      Entry e{lexer.code_of(p.word), {}};
      for (size_t i = 0; i < p.partners.size() && p.partners[i]; ++i)
        e.partners[i] = lexer.code_of(p.partners[i]);
      entries_.push_back(e);
    }
  }
  bool pairs(uint16_t word, uint16_t opener) const {
    for (const Entry &e : entries_)
      if (e.word == word)
        return std::find(e.partners.begin(), e.partners.end(), opener) != e.partners.end();
    return false;
  }
  // The first partner's name, for the message about a middle.
  static const char *first_partner(std::string_view word) {
    for (const Pairing &p : kPairings)
      if (word == p.word) return p.partners[0];
    return "";
  }

 private:
  struct Entry {
    uint16_t word;
    std::array<uint16_t, 3> partners;
  };
  std::vector<Entry> entries_;
};

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

}  // namespace

BlockScan scan_blocks(std::string_view text, SourceLexer &lexer) {
  BlockScan scan;
  // A lexer that is not ok gives an empty scan, with neither blocks nor warnings.
  if (!lexer.ok()) return scan;
  const Partners partners(lexer);
  std::vector<size_t> open;  // indexes into scan.blocks
  auto unclosed = [&](const Block &b) {
    scan.warnings.push_back(
        {b.open_line, b.open_column,
         translated_with("bloc %s non ferme", {quoted(lexer.name_of(b.opener))})});
  };
  int32_t line_no = 0;
  // The bound is inclusive so that an empty text, or what follows a last line feed, still counts
  // as a line; the last pass sets `at` to size + 1, which ends the loop.
  for (size_t at = 0; at <= text.size(); ++line_no) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Columns on the first line thus count from after the mark.
    if (line_no == 0) line.remove_prefix(byte_order_mark_size(line));
    LineWord word;
    if (!lexer.first_word_of(line, &word)) continue;
    const std::string_view name = lexer.name_of(word.code);
    switch (lexer.kind_of(word.code)) {
      case LINE_OPENER:
        // The index is taken before the push, so it is that of the block added next, whose
        // close_line stays -1 until a closer matches it.
        open.push_back(scan.blocks.size());
        scan.blocks.push_back({line_no, word.start, -1, word.code});
        break;
      case LINE_CLOSER: {
        // Searches from the innermost block outwards, so a closer can reach past inner blocks left
        // open.
        auto match = std::find_if(open.rbegin(), open.rend(), [&](size_t b) {
          return partners.pairs(word.code, scan.blocks[b].opener);
        });
        if (match == open.rend()) {
          scan.warnings.push_back(
              {line_no, word.start,
               translated_with("%s ne ferme aucun bloc ouvert", {quoted(name)})});
          break;
        }
        // Turns the reverse position into an index: with sub and if open, endsub matches one step
        // from the top, so kept = 2 - 1 - 1 = 0 and the if at index 1 is reported.
        const size_t kept = open.size() - static_cast<size_t>(match - open.rbegin()) - 1;
        for (size_t i = kept + 1; i < open.size(); ++i) unclosed(scan.blocks[open[i]]);
        scan.blocks[open[kept]].close_line = line_no;
        open.resize(kept);
        break;
      }
      case LINE_MIDDLE:
        // Unlike a closer, a middle must fit the innermost block: an else in a loop inside an if
        // is warned about.
        if (open.empty() || !partners.pairs(word.code, scan.blocks[open.back()].opener))
          scan.warnings.push_back(
              {line_no, word.start,
               translated_with("%s hors d'un bloc %s",
                               {quoted(name), quoted(Partners::first_partner(name))})});
        break;
      case LINE_PLAIN:
        break;
    }
  }
  for (size_t b : open) unclosed(scan.blocks[b]);
  std::stable_sort(scan.warnings.begin(), scan.warnings.end(),
                   [](const BlockWarning &a, const BlockWarning &b) { return a.line < b.line; });
  return scan;
}

std::vector<BlockWarning> block_warnings(std::string_view text) {
  try {
    SourceLexer lexer;
    return scan_blocks(text, lexer).warnings;
  } catch (const std::bad_alloc &) {
    // Running out of memory gives the same empty list as a text with nothing to report.
    return {};
  }
}
