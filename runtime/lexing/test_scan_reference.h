// Test support: the tokens of a line by the plain longest-match walk, one
// byte at a time from every token start, with no shortcut and no memory of
// earlier scans: what the lexer must give, however fast it gets there.
#ifndef KIV_TEST_SCAN_REFERENCE_H
#define KIV_TEST_SCAN_REFERENCE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dyn_ext.h"
#include "kiv.h"
#include "lexer.h"
#include "test_support.h"

namespace kiv_test {

// Each token as its class code and start column (from 1).
using CodedTokens = std::vector<std::pair<int, int64_t>>;

// The tables of a loaded rules record. The library's lexer_of is not
// exported to the tests: the record's attachment is its lexer.
inline const kiv::LexTables &loaded_tables(dyn *rules) {
  const auto *ext = static_cast<const kiv::DynExt *>(rules->ext);
  return *static_cast<const kiv::Lexer *>(ext->attached.object)->tables;
}

// Lines of 1.5 MiB, past the lexer's threshold for huge lines, for "kivlex":
// ordinary code, a string left open to the end, and a string of escaped
// quotes that never closes.
inline std::vector<std::string> huge_lines() {
  std::string code, quotes(3 << 19, '"');
  while (code.size() < (3u << 19)) code += "x = y + 12.5 // c\t";
  for (size_t i = 1; i < quotes.size(); i += 2) quotes[i] = '\\';
  return {code, "let s = \"" + std::string(3 << 19, 'a'), quotes};
}

// Loads the built-in rule set `name` into *compiled, which its compiled
// scanner lexes, and the same text registered as "NAME walked" into
// *walked, which the table walk lexes: the two roads to compare. The
// records are initialized here; false when either does not load.
inline bool load_both_scanners(struct env *e, const char *name, dyn *compiled, dyn *walked) {
  dynInit(e, compiled, 0);
  dynInit(e, walked, 0);
  const std::string walked_name = std::string(name) + " walked";
  return lire_regles_lex(e, compiled, name) == 0 &&
         ajouter_regles_lex(
             e, walked_name.c_str(),
             std::string(compiled->data, static_cast<size_t>(compiled->len)).c_str()) == 0 &&
         lire_regles_lex(e, walked, walked_name.c_str()) == 0;
}

// The walk over the tables of a loaded rules record.
inline CodedTokens reference_tokens(dyn *rules, const std::string &line) {
  const kiv::LexTables &lx = loaded_tables(rules);
  CodedTokens out;
  const auto n = static_cast<int64_t>(line.size());
  for (int64_t pos = 0; pos < n;) {
    int64_t end = pos + 1;
    int code = 0;
    int32_t s = lx.start;
    for (int64_t i = pos; i < n; ++i) {
      s = lx.next_state(s, static_cast<uint8_t>(line[i]));
      if (s == 0) break;
      if (int accepted = lx.table[static_cast<size_t>(s + lx.stride - 1)]; accepted != 0) {
        end = i + 1;
        code = accepted;
      }
    }
    out.emplace_back(code, pos + 1);
    pos = end;
  }
  return out;
}

// The codes and columns of a token record, as `lex` wrote them.
inline CodedTokens record_tokens(const dyn *tokens) {
  CodedTokens out;
  if (tokens->len == 0) return out;
  std::vector<std::string> fields =
      split(std::string(tokens->data, static_cast<size_t>(tokens->len)), '\xfe');
  if (fields.size() != 3) return {{-1, -1}};
  std::vector<std::string> codes = split(fields[1], '\xfd'), cols = split(fields[2], '\xfd');
  for (size_t i = 0; i < codes.size() && i < cols.size(); ++i)
    out.emplace_back(std::stoi(codes[i]), std::stoll(cols[i]));
  return out;
}

}  // namespace kiv_test

#endif
