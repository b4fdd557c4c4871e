/*
 * Splits single lines into tokens with the rules loaded once by the constructor, and maps token
 * codes to names. lex_line passes the line to the engine through line_, then decodes the text
 * record left in tokens_; first_word_of asks the engine only for the line's first tokens and
 * builds no list. Both overwrite line_, so an instance serves one call at a time. If the rules
 * fail to load, ok_ is not set and both find nothing.
 */
#include "source_lexer.h"

#include <algorithm>
#include <new>

#include "environment.h"
#include "token_classes.h"

namespace {

// The decimal number at the start of `text`, stopping at its first
// non-digit; the token record writes codes and columns so.
int64_t number_at(std::string_view text) {
  // "12,comment" gives 12; text that does not start with a digit gives 0.
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The values of a token record's field, read one after the other.
class FieldValues {
 public:
  explicit FieldValues(std::string_view field) : rest_(field) {}
  // The next value; false past the last.
  bool next(std::string_view *value) {
    // The end needs its own flag because an empty rest is still a value: an empty field yields one
    // empty value, and so does a mark at the end.
    if (done_) return false;
    const size_t mark = rest_.find(static_cast<char>(KIV_VALUE_MARK));
    *value = rest_.substr(0, mark);
    if (mark == rest_.npos)
      done_ = true;
    else
      rest_.remove_prefix(mark + 1);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

SourceLexer::SourceLexer()
    : e_(thread_environment()), rules_(e_), line_(e_), tokens_(e_), scratch_(e_), kinds_(65536) {
  if (lire_regles_lex(e_, rules_.get(), "kivlex") != 0) return;
  init_codes_lex(e_, rules_.get(), scratch_.get());
  fill_line_kinds(kinds_.data());
  blank_ = code_of("blank");
  comment_ = code_of("comment");
  // Field 1 of the rules record: name,code,name,code,...
  const std::string_view rules = rules_.view();
  const std::string_view list = rules.substr(0, rules.find('\n'));
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view name = list.substr(at, comma - at);
    // With "blank,3,comment,7" and at = 0, comma is 5 and next is 7, so the code is 3 and the next
    // name starts at 8. A last name without a code gets 0 and is dropped.
    const size_t next = std::min(list.find(',', comma + 1), list.size());
    const int64_t code = comma < list.size() ? number_at(list.substr(comma + 1)) : 0;
    // Codes are kept as uint16_t, and 0 is what code_of returns for a name without a code.
    if (code > 0 && code < 65536) {
      // The table is indexed by code; codes that no rule names leave empty entries, which name_of
      // returns as they are.
      if (names_.size() <= static_cast<size_t>(code)) names_.resize(static_cast<size_t>(code) + 1);
      names_[static_cast<size_t>(code)] = name;
    }
    at = next + 1;
  }
  ok_ = true;
}

void SourceLexer::lex_line(std::string_view line, std::vector<SourceToken> *tokens) {
  tokens->clear();
  if (!ok_ || line.empty()) return;
  if (dynLet(e_, line_.get(), line.data(), static_cast<int32_t>(line.size())) != 0 ||
      lex(e_, rules_.get(), line_.get(), tokens_.get()) != 0)
    throw std::bad_alloc();
  const std::string_view record = tokens_.view();
  if (record.empty()) return;
  const char field_mark = static_cast<char>(KIV_FIELD_MARK);
  // Codes are in the record's second field and start columns in the third.
  const size_t codes_at = record.find(field_mark) + 1;
  const size_t starts_at = record.find(field_mark, codes_at) + 1;
  const std::string_view codes = record.substr(codes_at, starts_at - 1 - codes_at);
  // The codes and the columns read side by side: no list of either.
  FieldValues code_values(codes),
      start_values(record.substr(starts_at, record.find(field_mark, starts_at) - starts_at));
  // One more value than marks, so the list grows without reallocating.
  tokens->reserve(static_cast<size_t>(
      std::count(codes.begin(), codes.end(), static_cast<char>(KIV_VALUE_MARK)) + 1));
  for (std::string_view code, start; code_values.next(&code) && start_values.next(&start);)
    tokens->push_back(
        {static_cast<int32_t>(number_at(start) - 1), 0, static_cast<uint16_t>(number_at(code))});
  // The record gives no lengths: each token runs to the next one's start, the last to the line's
  // end. Columns 1, 4 and 5 in a 9-byte line become starts 0, 3 and 4 with lengths 3, 1 and 5.
  for (size_t i = 0; i < tokens->size(); ++i) {
    const int32_t end =
        i + 1 < tokens->size() ? (*tokens)[i + 1].start : static_cast<int32_t>(line.size());
    (*tokens)[i].length = end - (*tokens)[i].start;
  }
}

// Returns false, leaving `word` untouched, for a line that is empty or all blanks.
bool SourceLexer::first_word_of(std::string_view line, LineWord *word) {
  if (!ok_ || line.empty()) return false;
  lex_ends ends;
  if (dynLet(e_, line_.get(), line.data(), static_cast<int32_t>(line.size())) != 0 ||
      bornes_lex(e_, rules_.get(), line_.get(), &ends) != 0)
    throw std::bad_alloc();
  // The scan makes one token of a run of blanks: only the first can be one.
  const bool blank_first = ends.first_code == blank_;
  if (ends.count == 0 || (blank_first && ends.count == 1)) return false;
  // Columns count from 1. For "  x = 1" the blanks are at column 1 and the word at column 3, so
  // start is 2.
  const int64_t column = blank_first ? ends.second_column : ends.first_column;
  word->start = static_cast<int32_t>(column - 1);
  word->code = static_cast<uint16_t>(blank_first ? ends.second_code : ends.first_code);
  return true;
}

uint16_t SourceLexer::code_of(const char *name) {
  const int32_t code = rg(e_, rules_.get(), name, scratch_.get());
  return code > 0 ? static_cast<uint16_t>(code) : 0;
}

std::string_view SourceLexer::name_of(uint16_t code) const {
  return code < names_.size() ? names_[code] : std::string_view();
}

// Returns tokens.size() when no word exists, so compare before indexing.
size_t first_word(const std::vector<SourceToken> &tokens, uint16_t blank) {
  size_t i = 0;
  while (i < tokens.size() && tokens[i].code == blank) ++i;
  return i;
}
