/*
 * Checks the rule-file parser end to end. Rule text is lexed with a registered rule set and handed
 * to parse_lex one line at a time, and the last status and the accumulated result are compared
 * with exact text. To check what a pattern matches, the compiled result is itself registered as a
 * rule set and a sample line is lexed with it. The records are local to a call or test, while
 * registered sets are found again by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;

namespace {

struct Parsed {
  int status;
  std::string result;
};

// Parses a rule file line by line as kivlex does, lexing it with the rule
// set `language`.
Parsed parse_rules(const std::string &text, const char *language = "lexlex") {
  // result and work1 must outlive the loop: parse_lex checks duplicates against the classes
  // already in result and keeps its line count in work1, so fresh records per line would lose
  // both.
  Dyn rules, prepared, source(text), line, tokens, result, work1, work2;
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), language), 0);
  // Needs the loaded rules, since it looks up each role's code in their class list. A role it does
  // not find gets -1, and no token then takes that role.
  init_reg_lex(test_env(), rules.get(), prepared.get());
  int status = 0;
  while (status == 0 && dynRemove(test_env(), source.get(), line.get(), '\n', 0) >= 0) {
    lex(test_env(), rules.get(), line.get(), tokens.get());
    status =
        parse_lex(test_env(), tokens.get(), result.get(), prepared.get(), work1.get(), work2.get());
  }
  return {status, result.str()};
}

// `first`, then `count` copies of `each`.
std::string repeated(const std::string &first, const std::string &each, int count) {
  // Concatenation is postfix: every set but the first is followed by '.'. A literal of 3998 bytes
  // is thus one "[7171]" and 3997 times "[7171].".
  std::string out = first;
  for (int i = 0; i < count; ++i) out += each;
  return out;
}

// Compiles rules, loads them, and gives the codes and lengths of a line's
// tokens as "code:length" items.
std::string lex_with(const std::string &rules_text, const std::string &line) {
  Parsed p = parse_rules(rules_text);
  EXPECT_EQ(p.status, 0) << p.result;
  ajouter_regles_lex(test_env(), "under-test", p.result.c_str());
  Dyn rules, text(line), tokens;
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "under-test"), 0);
  lex(test_env(), rules.get(), text.get(), tokens.get());
  std::string out;
  Dyn code, col;
  // Field 2 holds the token codes and field 3 their start columns; 253 separates fields and 254
  // the values within one.
  int n = dynDcount(test_env(), tokens.get(), 253, 2, 254);
  for (int i = 1; i <= n; ++i) {
    int64_t c = dynExtractSubFieldAsNumber(test_env(), tokens.get(), 2, i, code.get());
    int64_t start = dynExtractSubFieldAsNumber(test_env(), tokens.get(), 3, i, col.get());
    // A length is the distance to the next token's column, because the text field writes bytes 252
    // to 254 as two bytes each. Columns start at 1, so the last token ends at size + 1: "if ifx"
    // has starts 1, 3, 4 and end 7, giving lengths 2, 1, 3.
    int64_t end = i < n ? dynExtractSubFieldAsNumber(test_env(), tokens.get(), 3, i + 1, col.get())
                        : static_cast<int64_t>(line.size()) + 1;
    out += (i > 1 ? " " : "") + std::to_string(c) + ":" + std::to_string(end - start);
  }
  return out;
}

}  // namespace

TEST(RuleParser, WritesTheClassListAndOneCompiledPatternPerClass) {
  Parsed p = parse_rules(
      "# words and numbers\r\n"
      "\n"
      "word   10  [a-z]+   # lower case\n"
      "  kw 3 i\"If\"\n"
      "  \t \n"
      "num 0400 [0-9] \"x\"?\n");
  ASSERT_EQ(p.status, 0) << p.result;
  EXPECT_EQ(p.result,
            "word,10,kw,3,num,400\n"
            "[617a]+\n"
            "[49496969][46466666].\n"
            "[3039][7878]?.");
  for (char c : p.result) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127 && c != '"' && c != '\\'));
}

// Code 0 marks a byte that no rule takes, one token per byte: in "xy]-az" the three excluded bytes
// give 0:1 each. The case with bytes 252 to 254 sends the record's own separators through a
// token's text, so it fails if the escaping is not undone exactly.
TEST(RuleParser, PatternsMatchAsWritten) {
  struct Case {
    const char *name;
    std::string rules, line, want;
  } cases[] = {
      {"longest match, then the earlier rule", "kw 1 \"if\"\nid 2 [a-z]+\n", "if ifx",
       "1:2 0:1 2:3"},
      {"alternation and repetition", "ab 5 (\"a\" | \"b\")+ \"c\"?\n", "abbac", "5:5"},
      {"escapes in literals", "esc 6 \"\\x41\\t\\\\\\\"\"\n", "A\t\\\"", "6:4"},
      {"negated set and escapes in sets", "s 7 [^\\]\\-a]+\n", "xy]-az", "7:2 0:1 0:1 0:1 7:1"},
      {"dot is any byte but line feed", "d 8 \".\" .\n", ".\xff", "8:2"},
      {"case-insensitive literal", "k 9 i\"Sub\"\n", "SUBsub", "9:3 9:3"},
      {"nested groups", "g 4 ((\"a\" \"b\")* \"c\")+\n", "ababcc", "4:6"},
      {"bytes 252 to 254 written as they are", "m 3 \"\xfc" "q\xfd\xfe\xfc\" [\xfe\xfc]\n",
       "\xfc" "q\xfd\xfe\xfc\xfe\xfc" "q\xfd\xfe\xfc\xfc", "3:6 3:6"},
  };
  for (const Case &c : cases) EXPECT_EQ(lex_with(c.rules, c.line), c.want) << c.name;
}

// Some limits in numbers: the first of the nested parentheses is at column 5, so the 257th, one
// too many, is at 261. The [ab] pattern must remember which of the last 13 bytes were "a", which
// takes 2^13 = 8192 states against a limit of 4000. A missing pattern is reported just past the
// last token, or at the comment if there is one.
TEST(RuleParser, ErrorsStopWithAStatusAndALineAndColumnMessage) {
  struct Case {
    std::string text;
    int status;
    std::string last_line;
  } cases[] = {
      {"a 1 \"x\" )", 1, "ligne 1, colonne 9: caractere inattendu ')'"},
      {"a 1 \"abc", 2, "ligne 1, colonne 5: litteral non termine"},
      {"a 1 i\"abc", 2, "ligne 1, colonne 5: litteral non termine"},
      {"a 1 [abc", 3, "ligne 1, colonne 5: ensemble non termine"},
      {"a 1 [z-a]", 4, "ligne 1, colonne 6: intervalle inverse"},
      {"12 1 \"x\"", 5, "ligne 1, colonne 1: nom de classe attendu"},
      {"a \"x\"", 6, "ligne 1, colonne 3: code attendu apres le nom de classe"},
      {"a", 6, "ligne 1, colonne 2: code attendu apres le nom de classe"},
      {"a 0 \"x\"", 7, "ligne 1, colonne 3: code invalide (de 1 a 65535)"},
      {"a 65536 \"x\"", 7, "ligne 1, colonne 3: code invalide (de 1 a 65535)"},
      {"a 1 \"x\"\nb 2 \"y\"\n\na 3 \"z\"", 8, "ligne 4, colonne 1: classe 'a' deja definie"},
      {"a 1 \"x\"\nb 1 \"y\"", 9, "ligne 2, colonne 3: code 1 deja utilise"},
      {"a 1", 10, "ligne 1, colonne 4: motif attendu"},
      {"a 1 # no pattern", 10, "ligne 1, colonne 5: motif attendu"},
      {"a 1 \"x\" |", 10, "ligne 1, colonne 10: motif attendu"},
      {"a 1 *", 10, "ligne 1, colonne 5: motif attendu au lieu de '*'"},
      {"a 1 \"x\"*", 11, "ligne 1, colonne 5: le motif accepte le texte vide"},
      {"a 1 \"x\" | [a-z]?", 11, "ligne 1, colonne 5: le motif accepte le texte vide"},
      {"a 1 \"\"", 11, "ligne 1, colonne 5: litteral vide"},
      {"a 1 ([ab]* \"a\" [ab] [ab] [ab] [ab] [ab] [ab] [ab] [ab] [ab] [ab] [ab] [ab])", 12,
       "ligne 1, colonne 5: motif trop complexe (plus de 4000 etats)"},
      {"a 1 " + std::string(256, '(') + "\"x\"" + std::string(256, ')'), 0, "[7878]"},
      {"a 1 " + std::string(7000, '(') + "\"x\"" + std::string(7000, ')'), 12,
       "ligne 1, colonne 261: motif trop complexe (plus de 256 groupes imbriques)"},
      // The longest literal: one state per byte, and the one it ends in.
      {"a 1 \"" + std::string(3998, 'q') + "\"", 0, repeated("[7171]", "[7171].", 3997)},
      {"a 1 \"" + std::string(10 << 20, 'q') + "\"", 12,
       "ligne 1, colonne 5: motif trop long (plus de 65536 octets ou ensembles)"},
      {"a 1 (\"x\"", 13, "ligne 1, colonne 9: parenthese fermante attendue"},
      {"a 1 \"\\q\"", 14, "ligne 1, colonne 6: sequence d'echappement invalide"},
      {"a 1 \"\\x4\"", 14, "ligne 1, colonne 6: sequence d'echappement invalide"},
      {"a 1 \"\\x4A\\x4a\"", 0, "[4a4a][4a4a]."},
      {"a 1 []", 15, "ligne 1, colonne 5: ensemble vide"},
      {"a 1 [^\\x00-\\xff]", 15, "ligne 1, colonne 5: ensemble vide"},
  };
  for (const Case &c : cases) {
    Parsed p = parse_rules(c.text);
    EXPECT_EQ(p.status, c.status) << c.text;
    // Messages and patterns are both appended after a line feed, so the last line is the error or,
    // for status 0, the newest compiled pattern.
    EXPECT_EQ(p.result.substr(p.result.rfind('\n') + 1), c.last_line) << c.text;
  }
}

// A host's rule language may lex letters into a number: such a code is
// refused, not read digit by digit as if each byte were one.
TEST(RuleParser, ACodeWithOtherThanDigitsIsInvalid) {
  // The number class takes "1a" as a single token, so the refusal has to come from parse_rule's
  // decimal reading.
  Parsed language = parse_rules(
      "blank 1 [ ]+\nname 3 [a-z]+\nnumber 4 [0-9] [0-9a-z]*\nliteral 5 \"\\\"\" [a-z]* "
      "\"\\\"\"\n");
  ASSERT_EQ(language.status, 0) << language.result;
  ASSERT_EQ(ajouter_regles_lex(test_env(), "digits-and-letters", language.result.c_str()), 0);
  Parsed p = parse_rules("x 1a \"y\"", "digits-and-letters");
  EXPECT_EQ(p.status, 7);
  // The leading line feed follows an empty class list, as no class was added before the error.
  EXPECT_EQ(p.result, "\nligne 1, colonne 3: code invalide (de 1 a 65535)");
  retirer_regles_lex(test_env(), "digits-and-letters");
}

// It is the loop in parse_rules that stops; parse_lex keeps no memory of an earlier failure, so a
// caller has to stop at the first nonzero status itself.
TEST(RuleParser, LinesAfterAFailureAreNotParsedAndTheResultSoFarStays) {
  Parsed p = parse_rules("a 1 \"x\"\nb 2 [\nc 3 \"z\"\n");
  EXPECT_EQ(p.status, 3);
  EXPECT_EQ(p.result, "a,1\n[7878]\nligne 2, colonne 5: ensemble non termine");
  p = parse_rules("@");
  EXPECT_EQ(p.result, "\nligne 1, colonne 1: nom de classe attendu");
}

// A record carries one attached object: used as a parse result after it was
// loaded as a rules record, it drops its lexer for the class index (and
// lexes nothing); loaded again, it drops the class index. Nothing leaks
// and dynFree releases whichever it holds.
TEST(RuleParser, ARecordReusedInAnotherRoleReleasesWhatItCarried) {
  // The loaded rules later serve as the parse result, so their own class list is what duplicates
  // are checked against: "zz" and 65000 must not occur in it. The line is lexed first, while the
  // record still carries its lexer.
  Dyn rules, prepared, line("zz 65000 \"a\""), tokens, work1, work2;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "lexlex"), 0);
  init_reg_lex(test_env(), rules.get(), prepared.get());
  lex(test_env(), rules.get(), line.get(), tokens.get());
  EXPECT_EQ(
      parse_lex(test_env(), tokens.get(), rules.get(), prepared.get(), work1.get(), work2.get()),
      0);
  EXPECT_EQ(lex(test_env(), rules.get(), line.get(), tokens.get()), -1);
  EXPECT_EQ(tokens.str(), "");
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "lexlex"), 0);
  EXPECT_EQ(lex(test_env(), rules.get(), line.get(), tokens.get()), 0);
  EXPECT_NE(tokens.str(), "");
}
