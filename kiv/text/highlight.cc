#include "text/highlight.h"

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

}  // namespace

const std::vector<std::string> &token_type_legend() {
  static const std::vector<std::string> legend{"comment",  "string",   "number",  "keyword",
                                               "operator", "variable", "function"};
  return legend;
}

TokenType Highlighter::type_of(uint16_t code) {
  if (code >= types_.size()) types_.resize(code + 1u, kUnknown);
  if (types_[code] != kUnknown) return static_cast<TokenType>(types_[code]);
  TokenType type = TokenType::keyword;
  const std::string_view name = lexer_.name_of(code);
  if (name.empty()) type = TokenType::none;
  for (const ClassType &c : kClassTypes)
    if (name == c.name) type = c.type;
  types_[code] = static_cast<int8_t>(type);
  return type;
}
