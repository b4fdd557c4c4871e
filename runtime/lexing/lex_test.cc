#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dyn_storage.h"
#include "lexer.h"
#include "test_scan_reference.h"
#include "test_support.h"

using kiv_test::CodedTokens;
using kiv_test::Dyn;
using kiv_test::record_tokens;
using kiv_test::reference_tokens;
using kiv_test::split;
using kiv_test::test_env;

namespace {

using Tokens = std::vector<std::pair<std::string, int>>;  // class name, column

// A loaded rule set with its class names by code.
class RuleSet {
 public:
  explicit RuleSet(const char *name) {
    status_ = lire_regles_lex(test_env(), rules_.get(), name);
    std::vector<std::string> list = split(split(rules_.str(), '\n')[0], ',');
    for (size_t i = 0; i + 1 < list.size(); i += 2) names_[std::stoi(list[i + 1])] = list[i];
    names_[0] = "(none)";
  }
  int status() const { return status_; }

  // The tokens of a line as class names and columns; also checks that the
  // token texts, decoded, give back the line.
  Tokens lex_line(const std::string &line) {
    Dyn text(line), tokens;
    lex(test_env(), rules_.get(), text.get(), tokens.get());
    Tokens out;
    if (tokens->len == 0) return out;
    std::vector<std::string> fields = split(tokens.str(), '\xfe');
    std::vector<std::string> texts = split(fields[0], '\xfd'), codes = split(fields[1], '\xfd'),
                             cols = split(fields[2], '\xfd');
    std::string rebuilt;
    for (size_t i = 0; i < codes.size(); ++i) {
      out.emplace_back(names_.at(std::stoi(codes[i])), std::stoi(cols[i]));
      for (size_t j = 0; j < texts[i].size(); ++j)
        rebuilt +=
            texts[i][j] == '\xfc' ? static_cast<char>(0xfc + (texts[i][++j] - '0')) : texts[i][j];
    }
    EXPECT_EQ(rebuilt, line);
    return out;
  }
  dyn *rules() { return rules_.get(); }
  std::string text() const { return rules_.str(); }

 private:
  Dyn rules_;
  int status_;
  std::map<int, std::string> names_;
};

}  // namespace

TEST(KivLexer, Table) {
  RuleSet kiv("kivlex");
  ASSERT_EQ(kiv.status(), 0);
  struct Case {
    std::string line;
    Tokens want;
  } cases[] = {
      {"", {}},
      {"   if x then",
       {{"blank", 1}, {"if", 4}, {"blank", 6}, {"ident", 7}, {"blank", 8}, {"then", 9}}},
      {"IF If iF", {{"if", 1}, {"blank", 3}, {"if", 4}, {"blank", 6}, {"if", 7}}},
      {"endifx end_if endif2",
       {{"ident", 1}, {"blank", 7}, {"ident", 8}, {"blank", 14}, {"ident", 15}}},
      {"12.5 12. 7",
       {{"numberdec", 1},
        {"blank", 5},
        {"numberint", 6},
        {"identsep", 8},
        {"blank", 9},
        {"numberint", 10}}},
      {"a<=b<>c!=d>=e==f=g",
       {{"ident", 1},
        {"lte", 2},
        {"ident", 4},
        {"diff", 5},
        {"ident", 7},
        {"diff", 8},
        {"ident", 10},
        {"gte", 11},
        {"ident", 13},
        {"equal", 14},
        {"ident", 16},
        {"equal", 17},
        {"ident", 18}}},
      {"x // a comment // more", {{"ident", 1}, {"blank", 2}, {"comment", 3}}},
      {"a/b\\c%d",
       {{"ident", 1},
        {"divide", 2},
        {"ident", 3},
        {"divident", 4},
        {"ident", 5},
        {"modulo", 6},
        {"ident", 7}}},
      {"\"a\\\"b\" 'c\\'d'", {{"stringdq", 1}, {"blank", 7}, {"stringq", 8}}},
      {"\"abc", {{"other", 1}, {"ident", 2}}},
      {"$var $ @x",
       {{"varsys", 1}, {"blank", 5}, {"other", 6}, {"blank", 7}, {"indirect", 8}, {"ident", 9}}},
      {"(a[1]){}&,.:",
       {{"beginpar", 1},
        {"ident", 2},
        {"beginh", 3},
        {"numberint", 4},
        {"endh", 5},
        {"endpar", 6},
        {"begins", 7},
        {"ends", 8},
        {"concat", 9},
        {"listesep", 10},
        {"identsep", 11},
        {"modsep", 12}}},
      {"and Or NOT typeof TypeOf",
       {{"and", 1},
        {"blank", 4},
        {"or", 5},
        {"blank", 7},
        {"not", 8},
        {"blank", 11},
        {"typeof", 12},
        {"blank", 18},
        {"typeof", 19}}},
      {"elseif else endsub sub",
       {{"elseif", 1},
        {"blank", 7},
        {"else", 8},
        {"blank", 12},
        {"endsub", 13},
        {"blank", 19},
        {"sub", 20}}},
      {"-+*", {{"minus", 1}, {"plus", 2}, {"multiply", 3}}},
      {"\t \t", {{"blank", 1}}},
      {"a\rb", {{"ident", 1}, {"other", 2}, {"ident", 3}}},
      {std::string("\"x\0\xfd\xfe\xfc\x80y\"", 9), {{"stringdq", 1}}},
      {std::string("\0\xfe\xfd\xe9", 4), {{"other", 1}, {"other", 2}, {"other", 3}, {"other", 4}}},
  };
  for (const Case &c : cases) EXPECT_EQ(kiv.lex_line(c.line), c.want) << c.line;
}

TEST(KivLexer, EveryKeywordOfTheClassListIsItsOwnClassInAnyCase) {
  RuleSet kiv("kivlex");
  Dyn rules;
  lire_regles_lex(test_env(), rules.get(), "kivlex");
  std::vector<std::string> list = split(split(rules.str(), '\n')[0], ',');
  ASSERT_EQ(list.size(), 198u);
  for (size_t i = 2 * 2; i < 2 * 65; i += 2) {  // begin .. tostring
    std::string upper = list[i];
    for (char &c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(kiv.lex_line(upper), (Tokens{{list[i], 1}})) << upper;
    EXPECT_EQ(kiv.lex_line(list[i] + "x"), (Tokens{{"ident", 1}})) << list[i];
  }
}

TEST(KivLexer, LongLinesLexInLinearTime) {
  RuleSet kiv("kivlex");
  // A megabyte of code, and a megabyte of unterminated strings, which a
  // naive longest-match scan would rescan from every quote.
  std::string code, quotes(1 << 20, '"');
  while (code.size() < (1u << 20)) code += "x = y + 12.5 // c\t";
  for (size_t i = 1; i < quotes.size(); i += 2) quotes[i] = '\\';
  for (const std::string &line : {code, quotes}) {
    Dyn text(line), tokens;
    lex(test_env(), kiv.rules(), text.get(), tokens.get());
    EXPECT_GT(dynDcount(test_env(), tokens.get(), 253, 2, 254), 0);
  }
}

// bornes_lex gives what the record of lex holds at a line's ends, on
// lines of every shape, huge ones among them, taken in turn with lex on one
// rules record: after a huge line gives its room back, the next lines, by
// either call, are cut as the plain walk cuts them.
TEST(KivLexer, LineEndsAreThoseOfTheRecord) {
  RuleSet kiv("kivlex");
  std::vector<std::string> lines = {
      "", "x", "   ", "   if x then", "  x // c", "// only", std::string("\0\xfe\xfd", 3), "\t \t"};
  for (const std::string &huge : kiv_test::huge_lines()) lines.insert(lines.end(), {huge, "a = 1"});
  for (const std::string &line : lines) {
    Dyn text(line), tokens;
    lex_ends ends;
    ASSERT_EQ(bornes_lex(test_env(), kiv.rules(), text.get(), &ends), 0);
    lex(test_env(), kiv.rules(), text.get(), tokens.get());
    // The plain walk is quadratic on the huge lines: there the record, which
    // the other tests hold to the walk, is the reference.
    const CodedTokens want =
        line.size() < 4096 ? reference_tokens(kiv.rules(), line) : record_tokens(tokens.get());
    EXPECT_EQ(record_tokens(tokens.get()), want);
    const auto at = [&](size_t i) {
      return i < want.size() ? want[i] : std::make_pair(0, int64_t{0});
    };
    const auto last = want.empty() ? std::make_pair(0, int64_t{0}) : want.back();
    const std::string what = line.substr(0, 20);
    EXPECT_EQ(ends.count, static_cast<int64_t>(want.size())) << what;
    EXPECT_EQ(std::make_pair(static_cast<int>(ends.first_code), ends.first_column), at(0)) << what;
    EXPECT_EQ(std::make_pair(static_cast<int>(ends.second_code), ends.second_column), at(1))
        << what;
    EXPECT_EQ(std::make_pair(static_cast<int>(ends.last_code), ends.last_column), last) << what;
  }
  Dyn empty, line("x");
  lex_ends ends;
  EXPECT_EQ(bornes_lex(test_env(), empty.get(), line.get(), &ends), -1);
  EXPECT_EQ(ends.count, 0);
}

namespace {

// The token record of `tokens` over `line`, written out plainly: texts
// (bytes 252 to 254 escaped), codes and columns, values between marks.
std::string record_of(const std::string &line, const CodedTokens &tokens) {
  std::string texts, codes, columns;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) {
      texts += '\xfd';
      codes += '\xfd';
      columns += '\xfd';
    }
    const auto start = static_cast<size_t>(tokens[i].second - 1);
    const size_t end =
        i + 1 < tokens.size() ? static_cast<size_t>(tokens[i + 1].second - 1) : line.size();
    for (size_t j = start; j < end; ++j) {
      const auto b = static_cast<uint8_t>(line[j]);
      if (b >= 252 && b <= 254) {
        texts += '\xfc';
        texts += static_cast<char>('0' + (b - 252));
      } else {
        texts += line[j];
      }
    }
    codes += std::to_string(tokens[i].first);
    columns += std::to_string(tokens[i].second);
  }
  return tokens.empty() ? std::string() : texts + '\xfe' + codes + '\xfe' + columns;
}

// Field `field`, value `value` of a record, as its lookups read it.
std::string value_text(const dyn *record, int32_t field, int32_t value) {
  Dyn scratch;
  dynExtractSubFieldAsNumber(test_env(), record, field, value, scratch.get());
  return scratch.str();
}

}  // namespace

// The record's bytes, and its lookups (through the index written with it,
// every value's start or one in a step for a line of many tokens), hold
// every token: numbers of one to five digits, texts of every length, the
// line's last bytes, escaped marks, codes and columns on either side of
// 1000.
TEST(TokenRecord, HoldsTheTextsCodesAndColumnsOfTheTokens) {
  ASSERT_EQ(ajouter_regles_lex(test_env(), "codes",
                               "w,999,d,1000,s,65535,x,9\n[617a]+\n[3039]+\n[2020]+\n[fcfe]"),
            0);
  // Codes up to 999 are written from a table, with no test, in a set
  // whose codes all are.
  ASSERT_EQ(ajouter_regles_lex(test_env(), "codes to 999", "w,999,s,1\n[617a]+\n[2020]+"), 0);
  RuleSet kiv("kivlex"), codes("codes"), codes_to_999("codes to 999");
  ASSERT_EQ(codes.status(), 0);
  ASSERT_EQ(codes_to_999.status(), 0);
  std::string columns, many;
  while (columns.size() < 10100) columns += "ab 12.5+";
  while (many.size() < 800000) many += "a+";  // over a million values
  const struct {
    RuleSet *set;
    std::string line;
  } cases[] = {
      {&kiv, ""},
      {&kiv, "x"},
      {&kiv, "   if x then"},
      {&kiv, "let s = \"a string of more than sixteen bytes\" // and a comment to the end"},
      {&kiv, "x = abcdefghijklmnopq"},
      {&kiv, "abcdefghijklmnop"},
      {&kiv, std::string("\"x\0\xfd\xfe\xfc\x80y\" \xfe\xfc", 12)},
      {&kiv, columns},
      {&kiv, many},
      {&codes, "ab 12  zz\xfd\xfc a9"},
      {&codes, std::string(2000, 'a') + " 1"},
      {&codes_to_999, "ab  c\xfd" "9 z"},
      // The last column of a line of 999 bytes, and of 1000.
      {&kiv, std::string(998, ' ') + "x"},
      {&kiv, std::string(999, ' ') + "x"},
  };
  for (const auto &c : cases) {
    Dyn text(c.line), tokens;
    ASSERT_EQ(lex(test_env(), c.set->rules(), text.get(), tokens.get()), 0);
    const CodedTokens want = reference_tokens(c.set->rules(), c.line);
    const std::string what = c.line.substr(0, 20), record = tokens.str();
    ASSERT_EQ(record, record_of(c.line, want)) << what;
    if (want.empty()) continue;
    const std::vector<std::string> fields = split(record, '\xfe');
    const auto count = static_cast<int32_t>(want.size());
    for (int32_t field = 1; field <= 3; ++field) {
      const std::vector<std::string> values = split(fields[static_cast<size_t>(field - 1)], '\xfd');
      EXPECT_EQ(dynDcount(test_env(), tokens.get(), 253, field, 254), count) << what;
      for (int32_t v : {1, 2, 15, 16, 17, 999, 1000, count - 1, count}) {
        if (v < 1 || v > count) continue;
        EXPECT_EQ(value_text(tokens.get(), field, v), values[static_cast<size_t>(v - 1)])
            << what << " field " << field << " value " << v;
      }
    }
  }
  EXPECT_EQ(retirer_regles_lex(test_env(), "codes"), 0);
  EXPECT_EQ(retirer_regles_lex(test_env(), "codes to 999"), 0);
}

// Short texts are copied sixteen bytes at a time while those bytes may be
// read: lines of 1 to 40 bytes and of 64 to 100, with marks, NULs and
// every kind of token at their end, whose room ends right after them (a
// record without room of its own, a first room of the line's size) or
// leaves slack. The record is the one built from the plain walk's tokens,
// however much may be read past the line.
TEST(TokenRecord, TextsEndingAtTheEdgeOfTheLinesRoom) {
  RuleSet kiv("kivlex");
  const std::string pieces[] = {"a", "if", " ", "  ", "x1", "\"", "\"s t\"", "// c", "12.5",
                                "<>", "=", "$v", "\xfc", "\xfd\xfe", std::string(1, '\0'),
                                "\x80", "abcdefghijklmnopqrs", "'q'"};
  uint64_t seed = 99;
  auto next = [&seed] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
  for (int round = 0; round < 400; ++round) {
    const size_t target = round % 2 == 0 ? 1 + next() % 40 : 64 + next() % 37;
    std::string line;
    while (line.size() < target) line += pieces[next() % std::size(pieces)];
    line.resize(target);
    const std::string want = record_of(line, reference_tokens(kiv.rules(), line));
    // Lines of 64 bytes or more get a first room of their own size.
    Dyn exact(line), slack, tokens;
    dynCtrl(test_env(), slack.get(), 200, 0);
    slack.set(line);
    ASSERT_EQ(lex(test_env(), kiv.rules(), exact.get(), tokens.get()), 0);
    EXPECT_EQ(tokens.str(), want) << line;
    ASSERT_EQ(lex(test_env(), kiv.rules(), slack.get(), tokens.get()), 0);
    EXPECT_EQ(tokens.str(), want) << line;
    // A record without room of its own, its text the last bytes of an
    // allocation: nothing past them may be read.
    std::vector<char> bytes(line.begin(), line.end());
    dyn borrowed{0, bytes.data(), static_cast<int64_t>(bytes.size()), nullptr, 0};
    ASSERT_EQ(lex(test_env(), kiv.rules(), &borrowed, tokens.get()), 0);
    EXPECT_EQ(tokens.str(), want) << line;
  }
}

TEST(RuleSets, UnknownNamesAndRegisteredSets) {
  Dyn rules;
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "nosuchset"), 1);
  ASSERT_EQ(ajouter_regles_lex(test_env(), "tiny", "word,7,digit,9\n[617a]+\n[3039]"), 0);
  RuleSet tiny("tiny");
  ASSERT_EQ(tiny.status(), 0);
  EXPECT_EQ(tiny.lex_line("ab1-"), (Tokens{{"word", 1}, {"digit", 3}, {"(none)", 4}}));

  ASSERT_EQ(ajouter_regles_lex(test_env(), "broken", "word,7\n[zz]"), 0);
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "broken"), 2);
  EXPECT_EQ(rules->len, 0);
  Dyn line("ab"), tokens("junk");
  EXPECT_NE(lex(test_env(), rules.get(), line.get(), tokens.get()), 0);
  EXPECT_EQ(tokens->len, 0);

  // What a registered text must be to load: name,code pairs, then one
  // pattern line each, the last of which may end in a line feed.
  const struct {
    const char *text;
    int status;
  } texts[] = {
      {"a,1\n[6161]", 0},
      {"a,1\n[6161]\n", 0},
      {"a,1,b,65535\n[6161]\n[6262]", 0},
      {"", 2},
      {"a,1", 2},
      {"a,1\n", 2},
      {"a,1\n[6161]\n\n", 2},
      {"a,1\n[6161]\n[6262]", 2},
      {"a,1,b,2\n[6161]", 2},
      {"a,1,b\n[6161]\n[6262]", 2},
      {"a,1,\n[6161]", 2},
      {"a,0\n[6161]", 2},
      {"a,65536\n[6161]", 2},
      {"a,000001\n[6161]", 2},
      {"a,1x\n[6161]", 2},
      {"a,1\n[6A6A]", 2},
  };
  for (const auto &t : texts) {
    ASSERT_EQ(ajouter_regles_lex(test_env(), "registered", t.text), 0);
    EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "registered"), t.status) << t.text;
  }
  EXPECT_EQ(retirer_regles_lex(test_env(), "registered"), 0);

  ASSERT_EQ(ajouter_regles_lex(test_env(), "kivlex", nullptr), 0);  // hidden
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 1);
  init_env(test_env());  // keeps them
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 1);
  EXPECT_EQ(retirer_regles_lex(test_env(), "kivlex"), 0);
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  EXPECT_EQ(retirer_regles_lex(test_env(), "kivlex"), -1);
}

namespace {

CodedTokens lexed_tokens(dyn *rules, const std::string &line) {
  Dyn text(line), tokens;
  lex(test_env(), rules, text.get(), tokens.get());
  return record_tokens(tokens.get());
}

std::string record_bytes(dyn *rules, const std::string &line) {
  Dyn text(line), tokens;
  lex(test_env(), rules, text.get(), tokens.get());
  return tokens.str();
}

// The record of `line` cut as a text that no NUL follows, as a view into a
// larger text is: while it is lexed, the byte after it, in its record's
// room, is `after`.
std::string record_bytes_followed_by(dyn *rules, const std::string &line, char after) {
  Dyn text(line), tokens;
  if (text->cap > 0) text->data[text->len] = after;
  lex(test_env(), rules, text.get(), tokens.get());
  if (text->cap > 0) text->data[text->len] = '\0';
  return tokens.str();
}

}  // namespace

// The compiled scanners find the end of a record's text at the NUL after
// it, and a text followed by anything else is cut by testing the end at
// every byte: both give the tokens of the plain walk, whatever byte ends
// the line or follows it.
TEST(KivLexer, TheEndOfTheLineIsFoundWithOrWithoutTheNulAfterIt) {
  RuleSet kiv("kivlex"), lexlex("lexlex");
  const std::string nul(1, '\0');
  const std::string lines[] = {
      "",          "a",          nul,           nul + nul,
      "a" + nul,   nul + "a",    "endif" + nul, "endi",
      "12.",       "12." + nul,  "\"ab" + nul,  "\"ab" + nul + "\"",
      "'" + nul,   "// c" + nul, "x = 1 // c",  "\t" + nul,
      "$",         "$" + nul,    "<",           "<" + nul + "=",
      "a\\",       "\"\\",       "i\"",         "[a-" + nul,
      "# c" + nul,
  };
  for (RuleSet *rules : {&kiv, &lexlex}) {
    for (const std::string &line : lines) {
      const std::string record = record_bytes(rules->rules(), line);
      EXPECT_EQ(lexed_tokens(rules->rules(), line), reference_tokens(rules->rules(), line)) << line;
      for (char after : {'a', '"', '0', ' ', '=', '\xff', '\n'})
        EXPECT_EQ(record_bytes_followed_by(rules->rules(), line, after), record)
            << line << " followed by " << after;
    }
  }
}

// Lines made to send scans far past their last accept, again and again,
// and to sit in states that loop on themselves (blanks, identifiers, string
// and comment bodies, open or closed, across blocks of sixteen bytes): the
// tokens are those of the plain walk that remembers nothing and skips
// nothing. The built-in sets are lexed twice: by their compiled scanners,
// and by the table walk over the same text registered under another name.
TEST(KivLexer, ShortcutsChangeNoToken) {
  // A single a or b, or any run of them closed by c: a run without its c
  // is a long dead end from every position in it.
  ASSERT_EQ(ajouter_regles_lex(test_env(), "runs", "one,1,run,2\n[6162]\n[6162]*[6363]."), 0);
  RuleSet runs("runs"), kiv("kivlex"), lexlex("lexlex");
  ASSERT_EQ(runs.status(), 0);
  ASSERT_EQ(ajouter_regles_lex(test_env(), "kivlex walked", kiv.text().c_str()), 0);
  ASSERT_EQ(ajouter_regles_lex(test_env(), "lexlex walked", lexlex.text().c_str()), 0);
  RuleSet kiv_walked("kivlex walked"), lexlex_walked("lexlex walked");
  struct Source {
    std::vector<RuleSet *> rules;
    // A line is made of these, each repeated a random number of times.
    std::vector<std::string> pieces;
  };
  const Source sources[] = {
      {{&runs}, {"a", "b", "c", "-", "aaaaaaaaaaaaaaaaaaaa"}},
      {{&kiv, &kiv_walked},
       {"\"", "\\", "a", "1", ".", "e", "/", " ", "'", "x", "\t", "\xfd", "\x80",
        std::string(1, '\0')}},
      {{&kiv, &kiv_walked},
       {"\"abc ", "// c ", "ident_9 ", "   ", "'q\\'", "12.5", "\\\"", "\xfc\xfe"}},
      {{&kiv, &kiv_walked}, {"endif", "ELSE", "Endi", "loopx", "<", ">", "=", "!", "12.", "$"}},
      {{&lexlex, &lexlex_walked}, {"\"", "i\"", "[a-z]", " ", "#", "word 12 ", "\\", "("}},
  };
  uint64_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
  for (const Source &src : sources) {
    for (int round = 0; round < 300; ++round) {
      std::string line;
      const size_t target = next() % (round % 10 == 0 ? 3000 : 200);
      while (line.size() < target) {
        const std::string &piece = src.pieces[next() % src.pieces.size()];
        for (size_t k = 1 + (next() % 4 == 0 ? next() % 100 : 0); k > 0; --k) line += piece;
      }
      for (RuleSet *rules : src.rules) {
        EXPECT_EQ(lexed_tokens(rules->rules(), line), reference_tokens(rules->rules(), line))
            << line;
        // The whole record, texts included, byte for byte, and again with
        // no NUL after the line.
        const std::string record = record_bytes(src.rules[0]->rules(), line);
        EXPECT_EQ(record_bytes(rules->rules(), line), record);
        EXPECT_EQ(record_bytes_followed_by(rules->rules(), line, "a\"0 /"[round % 5]), record);
      }
    }
  }
  for (const char *name : {"runs", "kivlex walked", "lexlex walked"})
    EXPECT_EQ(retirer_regles_lex(test_env(), name), 0);
}

// The built-in rule sets load from DFAs written at build time: the scan
// tables are those their texts compile to.
TEST(RuleSets, BuiltinTablesAreThoseOfTheirTexts) {
  for (const char *name : {"kivlex", "lexlex"}) {
    Dyn builtin, compiled;
    ASSERT_EQ(lire_regles_lex(test_env(), builtin.get(), name), 0);
    ASSERT_EQ(ajouter_regles_lex(test_env(), "from text", builtin.str().c_str()), 0);
    ASSERT_EQ(lire_regles_lex(test_env(), compiled.get(), "from text"), 0);
    const auto tables = [](Dyn &rules) -> const kiv::LexTables & {
      return kiv_test::loaded_tables(rules.get());
    };
    const kiv::LexTables &a = tables(builtin), &b = tables(compiled);
    EXPECT_NE(&a, &b) << name;
    EXPECT_TRUE(std::equal(a.byte_class, a.byte_class + 256, b.byte_class)) << name;
    EXPECT_EQ(a.stride, b.stride) << name;
    EXPECT_EQ(a.start, b.start) << name;
    EXPECT_EQ(a.table, b.table) << name;
    EXPECT_EQ(a.run_at, b.run_at) << name;
    EXPECT_EQ(a.runs.size(), b.runs.size()) << name;
    EXPECT_EQ(a.max_code, b.max_code) << name;
    // Scanned by code made from them, and by the table walk.
    EXPECT_GE(a.compiled_scanner, 0) << name;
    EXPECT_EQ(b.compiled_scanner, -1) << name;
    EXPECT_EQ(retirer_regles_lex(test_env(), "from text"), 0);
  }
}
