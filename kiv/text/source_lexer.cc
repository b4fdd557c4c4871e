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

// The codes that code_of found on this thread, and the class list (field
// 1 of the rules) they were found in: a lexer is made for each text
// checked, and each asks the same names, which rg finds by a linear
// search of the list.
struct FoundCodes {
  const void *lexer = nullptr;  // the last lexer that made sure of the list
  std::string list;
  std::vector<std::pair<std::string, uint16_t>> codes;
};
thread_local FoundCodes found_codes;

}  // namespace

SourceLexer::SourceLexer() : e_(thread_environment()), rules_(e_), line_(e_), scratch_(e_) {
  if (lire_regles_lex(e_, rules_.get(), "kivlex") != 0) return;
  kinds_ = line_kinds_for(e_, rules_.get(), scratch_.get());
  found_codes.lexer = nullptr;  // another lexer may have lived at this address
  blank_ = code_of("blank");
  comment_ = code_of("comment");
  // Field 1 of the rules record: name,code,name,code,...
  const std::string_view rules = rules_.view();
  const std::string_view list = rules.substr(0, rules.find('\n'));
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view name = list.substr(at, comma - at);
    const size_t next = std::min(list.find(',', comma + 1), list.size());
    const int64_t code = comma < list.size() ? number_at(list.substr(comma + 1)) : 0;
    if (code > 0 && code < 65536) {
      if (names_.size() <= static_cast<size_t>(code)) names_.resize(static_cast<size_t>(code) + 1);
      names_[static_cast<size_t>(code)] = name;
    }
    at = next + 1;
  }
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

bool SourceLexer::first_word_of(std::string_view line, LineWord *word) {
  if (!ok_ || line.empty()) return false;
  lex_ends ends;
  const bool read = dynLet(e_, line_.get(), line.data(), static_cast<int32_t>(line.size())) == 0 &&
                    bornes_lex(e_, rules_.get(), line_.get(), &ends) == 0;
  release_if_large();
  if (!read) throw std::bad_alloc();
  // The scan makes one token of a run of blanks: only the first can be one.
  const bool blank_first = ends.first_code == blank_;
  if (ends.count == 0 || (blank_first && ends.count == 1)) return false;
  const int64_t column = blank_first ? ends.second_column : ends.first_column;
  word->start = static_cast<int32_t>(column - 1);
  word->code = static_cast<uint16_t>(blank_first ? ends.second_code : ends.first_code);
  return true;
}

uint16_t SourceLexer::code_of(const char *name) {
  if (found_codes.lexer != this) {
    const std::string_view rules = rules_.view();
    const std::string_view list = rules.substr(0, rules.find('\n'));
    if (found_codes.list != list) {
      found_codes.list = list;
      found_codes.codes.clear();
    }
    found_codes.lexer = this;
  }
  for (const auto &[known, code] : found_codes.codes)
    if (known == name) return code;
  const int32_t code = rg(e_, rules_.get(), name, scratch_.get());
  const uint16_t found = code > 0 ? static_cast<uint16_t>(code) : 0;
  found_codes.codes.emplace_back(name, found);
  return found;
}

std::string_view SourceLexer::name_of(uint16_t code) const {
  return code < names_.size() ? names_[code] : std::string_view();
}
