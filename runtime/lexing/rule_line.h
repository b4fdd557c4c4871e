// A rule line as the rule parser sees it: its tokens, each with the role
// its class plays in the rule language, and the error that stops a parse.
#ifndef KIV_RULE_LINE_H
#define KIV_RULE_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// The roles of the classes of "lexlex", by the class names that carry them.
// ORDER Role: kRoleNames in rule_parser.cc names them in this order, and
// init_reg_lex stores their codes in it.
enum Role {
  role_blank,
  role_comment,
  role_name,
  role_number,
  role_literal,
  role_iliteral,
  role_set,
  role_any,
  role_open,
  role_close,
  role_alt,
  role_star,
  role_plus,
  role_optional,
  role_count
};

// Statuses of parse_lex, one per kind of error.
enum Status {
  status_ok = 0,
  status_unexpected = 1,
  status_unterminated_literal = 2,
  status_unterminated_set = 3,
  status_reversed_range = 4,
  status_name_expected = 5,
  status_code_expected = 6,
  status_bad_code = 7,
  status_duplicate_name = 8,
  status_duplicate_code = 9,
  status_pattern_expected = 10,
  status_matches_empty = 11,
  status_too_complex = 12,
  status_close_expected = 13,
  status_bad_escape = 14,
  status_empty_set = 15,
};

struct RuleToken {
  int role;          // -1: a class the parser has no use for, or no class
  std::string text;  // decoded
  int64_t column;
};

struct RuleError {
  Status status = status_ok;
  int64_t column = 0;
  std::string message;
};

// A pattern under construction: its compiled form and whether it can match
// the empty text.
struct PatternPiece {
  std::string form;
  bool nullable;
};

// The first token from `i` on that is not blank.
inline size_t skip_blanks(const std::vector<RuleToken> &tokens, size_t i) {
  while (i < tokens.size() && tokens[i].role == role_blank) ++i;
  return i;
}

// Where a rule line's content ends, for errors that point past it: at its
// comment, or just past its last token (1 for a line without any).
inline int64_t end_column(const std::vector<RuleToken> &tokens) {
  for (const RuleToken &t : tokens)
    if (t.role == role_comment) return t.column;
  if (tokens.empty()) return 1;
  return tokens.back().column + static_cast<int64_t>(tokens.back().text.size());
}

// Parses the pattern of a rule line from token `first` to the line's end
// (pattern_parser.cc): its compiled form and whether it matches the empty
// text, or the first error.
RuleError parse_pattern(const std::vector<RuleToken> &tokens, size_t first, PatternPiece *out);

}  // namespace kiv

#endif
