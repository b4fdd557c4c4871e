#include "text/highlight.h"

#include <span>

namespace {

// The highlighting of each class, by name; a class not named here that has
// a name is a keyword (the rule set's word classes), blanks and unmatched
// bytes are not highlighted.
struct ClassType {
  const char *name;
  TokenType type;
};
constexpr ClassType kClassTypes[] = {
    {"blank", TokenType::none},
    {"other", TokenType::none},
    {"comment", TokenType::comment},
    {"stringdq", TokenType::string},
    {"stringq", TokenType::string},
    {"numberdec", TokenType::number},
    {"numberint", TokenType::number},
    {"ident", TokenType::variable},
    {"varsys", TokenType::variable},
    {"int", TokenType::function},
    {"frac", TokenType::function},
    {"abs", TokenType::function},
    {"neg", TokenType::function},
    {"round", TokenType::function},
    {"type", TokenType::function},
    {"len", TokenType::function},
    {"count", TokenType::function},
    {"dcount", TokenType::function},
    {"field", TokenType::function},
    {"index", TokenType::function},
    {"search", TokenType::function},
    {"change", TokenType::function},
    {"format", TokenType::function},
    {"insert", TokenType::function},
    {"remove", TokenType::function},
    {"tonum", TokenType::function},
    {"tostring", TokenType::function},
    {"typeof", TokenType::function},
    {"equal", TokenType::op},
    {"diff", TokenType::op},
    {"gt", TokenType::op},
    {"lt", TokenType::op},
    {"gte", TokenType::op},
    {"lte", TokenType::op},
    {"beginpar", TokenType::op},
    {"endpar", TokenType::op},
    {"beginh", TokenType::op},
    {"endh", TokenType::op},
    {"begins", TokenType::op},
    {"ends", TokenType::op},
    {"indirect", TokenType::op},
    {"minus", TokenType::op},
    {"plus", TokenType::op},
    {"multiply", TokenType::op},
    {"divide", TokenType::op},
    {"divident", TokenType::op},
    {"modulo", TokenType::op},
    {"concat", TokenType::op},
    {"listesep", TokenType::op},
    {"identsep", TokenType::op},
    {"modsep", TokenType::op},
};

// The highlighting of the classes of "lexlex": a rule file names a class,
// gives its code and writes its pattern, whose literals and sets read as
// strings and whose marks of repetition, choice and grouping as operators.
// A class not named here is not highlighted.
constexpr ClassType kRuleClassTypes[] = {
    {"blank", TokenType::none},    {"comment", TokenType::comment}, {"name", TokenType::variable},
    {"number", TokenType::number}, {"literal", TokenType::string},  {"iliteral", TokenType::string},
    {"set", TokenType::string},    {"any", TokenType::op},          {"open", TokenType::op},
    {"close", TokenType::op},      {"alt", TokenType::op},          {"star", TokenType::op},
    {"plus", TokenType::op},       {"optional", TokenType::op},
};

}  // namespace

const std::vector<std::string> &token_type_legend() {
  static const std::vector<std::string> legend{"comment",  "string",   "number",  "keyword",
                                               "operator", "variable", "function"};
  return legend;
}

TokenType Highlighter::type_of(uint16_t code) {
  if (code >= types_.size()) types_.resize(code + 1u, kUnknown);
  if (types_[code] != kUnknown) return static_cast<TokenType>(types_[code]);
  // A class that no table names is a keyword in a Kiv source (the rule
  // set's word classes) and nothing in a rule file.
  const bool rules = lexer_.reads_rule_files();
  const std::span<const ClassType> named =
      rules ? std::span<const ClassType>(kRuleClassTypes) : std::span<const ClassType>(kClassTypes);
  const std::string_view name = lexer_.name_of(code);
  TokenType type = name.empty() || rules ? TokenType::none : TokenType::keyword;
  for (const ClassType &c : named)
    if (name == c.name) type = c.type;
  types_[code] = static_cast<int8_t>(type);
  return type;
}
