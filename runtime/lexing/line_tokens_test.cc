// jetons_lex hands each token of a line, as the record of lex holds it,
// with its length, in order; it stops where the caller asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_scan_reference.h"
#include "test_support.h"

using kiv_test::CodedTokens;
using kiv_test::Dyn;
using kiv_test::record_tokens;
using kiv_test::test_env;

namespace {

struct Handed {
  int32_t code;
  int64_t column, length;
};

// Keeps every token handed, and asks to stop after `stop_after` of them
// (never when 0).
struct Collector {
  std::vector<Handed> tokens;
  size_t stop_after = 0;
  static int32_t take(void *context, int64_t column, int64_t length, int32_t code) {
    auto *c = static_cast<Collector *>(context);
    c->tokens.push_back({code, column, length});
    return c->tokens.size() == c->stop_after ? 1 : 0;
  }
};

}  // namespace

// On lines of every shape, huge ones among them, the walk hands the tokens
// of the record in order, each running to the next one's start and the last
// to the line's end: the line is covered once, with no gap.
TEST(LineTokens, TheTokensOfTheRecordWithTheirLengths) {
  Dyn rules;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  std::vector<std::string> lines = {"", "x", "   ", "  if x // c",
                                    std::string("\0\xfe\xfd\xfc", 4)};
  for (const std::string &huge : kiv_test::huge_lines()) lines.insert(lines.end(), {huge, "a = 1"});
  for (const std::string &line : lines) {
    SCOPED_TRACE(line.substr(0, 20));
    Dyn text(line), record;
    Collector walked;
    ASSERT_EQ(jetons_lex(test_env(), rules.get(), text.get(), &Collector::take, &walked), 0);
    ASSERT_EQ(lex(test_env(), rules.get(), text.get(), record.get()), 0);
    const CodedTokens want = record_tokens(record.get());
    ASSERT_EQ(walked.tokens.size(), want.size());
    int64_t end = 1;  // of the token before, as a column
    for (size_t i = 0; i < want.size(); ++i) {
      const Handed &t = walked.tokens[i];
      ASSERT_EQ(std::make_pair(static_cast<int>(t.code), t.column), want[i]) << i;
      ASSERT_EQ(t.column, end) << i;
      ASSERT_GT(t.length, 0) << i;
      end = t.column + t.length;
    }
    EXPECT_EQ(end - 1, static_cast<int64_t>(line.size()));
  }
}

TEST(LineTokens, StopsWhereTheCallerAsks) {
  Dyn rules;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  std::string huge;
  while (huge.size() < (3u << 19)) huge += "a+";
  for (const std::string &line : {std::string("x = y + 1"), huge}) {
    Dyn text(line);
    Collector whole;
    ASSERT_EQ(jetons_lex(test_env(), rules.get(), text.get(), &Collector::take, &whole), 0);
    for (size_t k : {size_t{1}, size_t{2}, whole.tokens.size()}) {
      Collector first;
      first.stop_after = k;
      EXPECT_EQ(jetons_lex(test_env(), rules.get(), text.get(), &Collector::take, &first), 1) << k;
      ASSERT_EQ(first.tokens.size(), k);
      EXPECT_EQ(first.tokens.back().column, whole.tokens[k - 1].column) << k;
      EXPECT_EQ(first.tokens.back().length, whole.tokens[k - 1].length) << k;
    }
  }
}

TEST(LineTokens, NothingHandedWithoutALoadedRuleSetOrAFunction) {
  Dyn rules, empty_rules, line("x = 1"), empty;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  Collector c;
  EXPECT_EQ(jetons_lex(test_env(), empty_rules.get(), line.get(), &Collector::take, &c), -1);
  EXPECT_EQ(jetons_lex(test_env(), rules.get(), line.get(), nullptr, &c), -1);
  EXPECT_EQ(jetons_lex(test_env(), rules.get(), empty.get(), &Collector::take, &c), 0);
  EXPECT_TRUE(c.tokens.empty());
}
