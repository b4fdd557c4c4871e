// A lexer rule file's errors, as `kiv lex` prints them and the language
// server underlines them.
#ifndef KIV_TEXT_RULE_DIAGNOSTICS_H
#define KIV_TEXT_RULE_DIAGNOSTICS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rule lines this long or longer are refused, as an error of the line
// (status 12), rather than parsed: lexing and parsing a line of short
// tokens takes some hundred times its size, and no rule needs such a line.
// kivlex, which kiv lex follows otherwise, parses them.
constexpr int64_t kLongestRuleLine = int64_t{1} << 20;

// The bytes of a rule file as the parser reads them: without a UTF-8 byte
// order mark, CR LF lines read as LF.
std::string rule_text(std::string_view source);

// Where and why a rule file failed to parse, from the parse result's last
// line ("ligne L, colonne C: message") and the parser's status; line and
// column count from 1, and are 0 when that line has another form (message
// is then the whole line). The message is in the language of kiv's
// messages.
struct RuleError {
  int line = 0, column = 0;
  std::string message;
};
RuleError rule_error_of(std::string_view result, int status);

// The first error of the rule file `source` (its bytes as read), parsed as
// kiv lex parses it, on the calling thread's environment; none when every
// line parses or the rule set "lexlex" cannot be loaded. Throws
// std::bad_alloc when memory runs out.
std::optional<RuleError> first_rule_error(std::string_view source);

#endif
