// parse_lex when memory runs out, from each allocation on in a sweep: the
// lines are parsed exactly (the failure was made up for), or the call that
// met it returns -1; never a result cut short with a status that lets it
// pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_alloc.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;

namespace {

const std::vector<std::string> kLines = {"word 10 [a-z]+", "num 11 [0-9]+ # digits",
                                         "word 12 \"w\""};

struct Parse {
  std::vector<int> statuses;  // up to the first that is not 0
  std::string result;
  bool failed = false;  // an allocation failed
};

// Parses kLines with allocation n of the parse_lex calls and every later
// one failing (none for n < 0): the rule set is loaded and every line lexed beforehand.
Parse parse_with_failure(int64_t n) {
  Dyn rules, prepared, result, work1, work2;
  EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), "lexlex"), 0);
  init_reg_lex(test_env(), rules.get(), prepared.get());
  std::vector<Dyn> tokens(kLines.size());
  for (size_t i = 0; i < kLines.size(); ++i) {
    Dyn line(kLines[i]);
    lex(test_env(), rules.get(), line.get(), tokens[i].get());
  }
  Parse p;
  p.statuses.reserve(kLines.size());
  if (n >= 0) kiv_test::fail_allocations_from(n);
  for (Dyn &t : tokens) {
    p.statuses.push_back(
        parse_lex(test_env(), t.get(), result.get(), prepared.get(), work1.get(), work2.get()));
    if (p.statuses.back() != 0) break;
  }
  p.failed = kiv_test::stop_failing();
  p.result = result.str();
  return p;
}

}  // namespace

TEST(ParseLexAllocationFailures, ReturnsMinusOneWhenMemoryRunsOut) {
  // Without failures the last line is refused as a second class "word".
  const Parse whole = parse_with_failure(-1);
  ASSERT_EQ(whole.statuses, (std::vector<int>{0, 0, 8})) << whole.result;
  int64_t n = 0;
  for (bool failed = true; failed && n < 5000; ++n) {
    const Parse p = parse_with_failure(n);
    failed = p.failed;
    if (p.statuses != whole.statuses || p.result != whole.result) {
      EXPECT_EQ(p.statuses.back(), -1) << "allocation " << n << ": " << p.result;
    }
  }
  EXPECT_GT(n, 10);
}
