#include "text/source_lexer.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "formatter/token_classes.h"
#include "text/thread_environment.h"

namespace {

// The decimal number at the start of `text`, stopping at its first
// non-digit; the token record writes codes and columns so.
int64_t number_at(std::string_view text) {
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// What a lexer reads of its rule set's class list (field 1 of the rules
// record: name,code,name,code,...): the name of each code, and the codes
// of the names it was asked. A lexer is made for each text checked: those
// of a thread that load the same list share one, read once.
struct SourceLexer::ClassList {
  explicit ClassList(std::string_view list) : text(list) {
    const std::string_view all = text;
    for (size_t at = 0; at < all.size();) {
      const size_t comma = std::min(all.find(',', at), all.size());
      const size_t next = std::min(all.find(',', comma + 1), all.size());
      const int64_t code = comma < all.size() ? number_at(all.substr(comma + 1)) : 0;
      if (code > 0 && code < 65536) {
        if (names.size() <= static_cast<size_t>(code)) names.resize(static_cast<size_t>(code) + 1);
        names[static_cast<size_t>(code)] = all.substr(at, comma - at);
      }
      at = next + 1;
    }
  }

  const std::string text;                               // the list
  std::vector<std::string_view> names;                  // by code, into text
  std::vector<std::pair<std::string, uint16_t>> codes;  // what code_of found
};

SourceLexer::SourceLexer() : SourceLexer("kivlex", false) {}

SourceLexer::SourceLexer(RuleFiles) : SourceLexer("lexlex", true) {}

SourceLexer::SourceLexer(const char *rule_set, bool rule_files)
    : rule_files_(rule_files), e_(thread_environment()), rules_(e_), line_(e_), scratch_(e_) {
  if (lire_regles_lex(e_, rules_.get(), rule_set) != 0) return;
  // The kinds of lines are those of Kiv's blocks: a rule file has none.
  if (!rule_files) kinds_ = line_kinds_for(e_, rules_.get(), scratch_.get());
  const std::string_view rules = rules_.view();
  const std::string_view list = rules.substr(0, rules.find('\n'));
  thread_local std::shared_ptr<ClassList> thread_classes;
  if (thread_classes == nullptr || thread_classes->text != list)
    thread_classes = std::make_shared<ClassList>(list);
  classes_ = thread_classes;
  blank_ = code_of("blank");
  comment_ = code_of("comment");
  ok_ = true;
}

void SourceLexer::walk(std::string_view line, lex_token_fn each, void *context) {
  if (!ok_ || line.empty()) return;
  const bool read = dynLet(e_, line_.get(), line.data(), static_cast<int32_t>(line.size())) == 0 &&
                    jetons_lex(e_, rules_.get(), line_.get(), each, context) >= 0;
  release_if_large();
  if (!read) throw std::bad_alloc();
}

void SourceLexer::release_if_large() {
  if (line_.get()->cap >= kLargeLine) dynFree(e_, line_.get());
}

lex_ends SourceLexer::ends_of(std::string_view line) {
  lex_ends ends{};
  if (!ok_ || line.empty()) return ends;
  const bool read = dynLet(e_, line_.get(), line.data(), static_cast<int32_t>(line.size())) == 0 &&
                    bornes_lex(e_, rules_.get(), line_.get(), &ends) == 0;
  release_if_large();
  if (!read) throw std::bad_alloc();
  return ends;
}

bool SourceLexer::first_word_of(std::string_view line, LineWord *word) {
  if (!ok_ || line.empty()) return false;
  return first_word_in(ends_of(line), word);
}

bool SourceLexer::first_word_in(const lex_ends &ends, LineWord *word) const {
  // The scan makes one token of a run of blanks: only the first can be one.
  const bool blank_first = ends.first_code == blank_;
  if (ends.count == 0 || (blank_first && ends.count == 1)) return false;
  const int64_t column = blank_first ? ends.second_column : ends.first_column;
  word->start = static_cast<int32_t>(column - 1);
  word->code = static_cast<uint16_t>(blank_first ? ends.second_code : ends.first_code);
  return true;
}

uint16_t SourceLexer::code_of(const char *name) {
  if (classes_ != nullptr)
    for (const auto &[known, code] : classes_->codes)
      if (known == name) return code;
  const int32_t code = rg(e_, rules_.get(), name, scratch_.get());
  const uint16_t found = code > 0 ? static_cast<uint16_t>(code) : 0;
  if (classes_ != nullptr) classes_->codes.emplace_back(name, found);
  return found;
}

std::string_view SourceLexer::name_of(uint16_t code) const {
  return classes_ != nullptr && code < classes_->names.size() ? classes_->names[code]
                                                              : std::string_view();
}
