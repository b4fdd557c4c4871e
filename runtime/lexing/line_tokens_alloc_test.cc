// jetons_lex when memory runs out, from each allocation on in a sweep: the
// walk hands every token and returns 0, or returns -1 having handed only
// the line's first tokens; never a walk cut short that reports itself done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;

namespace {

struct Handed {
  int32_t code;
  int64_t column, length;
  bool operator==(const Handed &) const = default;
};

// The room is reserved beforehand: the caller's function allocates nothing.
struct Collector {
  std::vector<Handed> tokens;
  static int32_t take(void *context, int64_t column, int64_t length, int32_t code) {
    static_cast<Collector *>(context)->tokens.push_back({code, column, length});
    return 0;
  }
};

}  // namespace

TEST(LineTokensAllocationFailures, ReturnsMinusOneAfterAPrefix) {
  Dyn rules;
  ASSERT_EQ(lire_regles_lex(test_env(), rules.get(), "kivlex"), 0);
  // Escaped quotes that never close: the scan remembers its dead ends,
  // which takes memory as it goes.
  std::string quotes(4096, '"');
  for (size_t i = 1; i < quotes.size(); i += 2) quotes[i] = '\\';
  for (const std::string &line : {quotes, std::string("x = y + 12.5 // c")}) {
    SCOPED_TRACE(line.substr(0, 20));
    Dyn text(line);
    Collector whole;
    ASSERT_EQ(jetons_lex(test_env(), rules.get(), text.get(), &Collector::take, &whole), 0);
    int64_t n = 0, failures = 0;
    for (bool failed = true; failed && n < 5000; ++n) {
      Collector walked;
      walked.tokens.reserve(whole.tokens.size());
      kiv_test::fail_allocations_from(n);
      const int32_t status =
          jetons_lex(test_env(), rules.get(), text.get(), &Collector::take, &walked);
      failed = kiv_test::stop_failing();
      failures += failed;
      if (status == 0) {
        EXPECT_EQ(walked.tokens, whole.tokens) << n;
        continue;
      }
      ASSERT_EQ(status, -1) << n;
      ASSERT_TRUE(failed) << n;
      ASSERT_LT(walked.tokens.size(), whole.tokens.size()) << n;
      EXPECT_TRUE(std::equal(walked.tokens.begin(), walked.tokens.end(), whole.tokens.begin()))
          << n;
    }
    EXPECT_LT(n, 5000) << "the sweep never reached a walk without failure";
    std::printf("%lld allocations failed in turn\n", static_cast<long long>(failures));
  }
}
