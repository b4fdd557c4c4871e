#include "text/block_check.h"

#include <algorithm>
#include <array>
#include <new>

#include "common/translation.h"

namespace {

// The warnings' formats, read by block_warning_words too.
constexpr const char *kClosesNone = message_id("%s ne ferme aucun bloc ouvert");
constexpr const char *kOutsideItsBlock = message_id("%s hors d'un bloc %s");
constexpr const char *kNotClosed = message_id("bloc %s non ferme");

// What a closer or a middle pairs with, by class name.
struct Pairing {
  const char *word;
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

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

}  // namespace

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

BlockPairing::BlockPairing(SourceLexer &lexer)
    : lexer_(lexer), partners_(std::make_unique<const Partners>(lexer)) {}

BlockPairing::~BlockPairing() = default;

void BlockPairing::word(int32_t line, const LineWord &word) {
  const std::string_view name = lexer_.name_of(word.code);
  switch (lexer_.kind_of(word.code)) {
    case LINE_OPENER:
      open_.push_back(scan_.blocks.size());
      scan_.blocks.push_back({line, word.start, -1, word.code});
      break;
    case LINE_CLOSER: {
      auto match = std::find_if(open_.rbegin(), open_.rend(), [&](size_t b) {
        return partners_->pairs(word.code, scan_.blocks[b].opener);
      });
      if (match == open_.rend()) {
        scan_.warnings.push_back({line, word.start, translated_with(kClosesNone, {quoted(name)})});
        break;
      }
      const size_t kept = open_.size() - static_cast<size_t>(match - open_.rbegin()) - 1;
      for (size_t i = kept + 1; i < open_.size(); ++i) unclosed(scan_.blocks[open_[i]]);
      scan_.blocks[open_[kept]].close_line = line;
      open_.resize(kept);
      break;
    }
    case LINE_MIDDLE:
      if (open_.empty() || !partners_->pairs(word.code, scan_.blocks[open_.back()].opener))
        scan_.warnings.push_back(
            {line, word.start,
             translated_with(kOutsideItsBlock,
                             {quoted(name), quoted(Partners::first_partner(name))})});
      break;
    case LINE_PLAIN:
      break;
  }
}

void BlockPairing::unclosed(const Block &b) {
  scan_.warnings.push_back({b.open_line, b.open_column,
                            translated_with(kNotClosed, {quoted(lexer_.name_of(b.opener))})});
}

BlockScan BlockPairing::finish() {
  for (size_t b : open_) unclosed(scan_.blocks[b]);
  open_.clear();
  std::stable_sort(scan_.warnings.begin(), scan_.warnings.end(),
                   [](const BlockWarning &a, const BlockWarning &b) { return a.line < b.line; });
  return std::move(scan_);
}

BlockScan scan_blocks(std::string_view text, SourceLexer &lexer) {
  if (!lexer.ok()) return {};
  BlockPairing pairing(lexer);
  int32_t line_no = 0;
  for (size_t at = 0; at <= text.size(); ++line_no) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_no == 0) line.remove_prefix(byte_order_mark_size(line));
    LineWord word;
    if (lexer.first_word_of(line, &word)) pairing.word(line_no, word);
  }
  return pairing.finish();
}

std::string block_warning_words() {
  std::string words;
  for (const char *format : {kClosesNone, kOutsideItsBlock, kNotClosed}) {
    words += translated(format);
    words += '\n';
  }
  return words;
}

std::vector<BlockWarning> block_warnings(std::string_view text) {
  try {
    SourceLexer lexer;
    return scan_blocks(text, lexer).warnings;
  } catch (const std::bad_alloc &) {
    return {};
  }
}
