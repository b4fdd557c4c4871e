// Search and replace when memory runs out, from each allocation on in a
// sweep: the record holds the whole result, or the call returns -1 and the
// record is as it was.
#include <gtest/gtest.h>

#include <string>

#include "failing_alloc.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;

TEST(DynChangeAllocationFailures, LeaveTheRecordWholeOrUnchanged) {
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "line " + std::to_string(i) + "\n";
  const struct {
    const char *from, *to;
  } changes[] = {{"\n", "\r\n"}, {"in", "IN"}, {"ne ", ""}, {"aa", "bbb"}};
  for (const auto &c : changes) {
    Dyn whole(lines);
    const int32_t want = dynChange(test_env(), whole.get(), c.from, c.to, 0);
    int64_t n = 0;
    for (bool failed = true; failed && n < 100; ++n) {
      Dyn text(lines);
      kiv_test::fail_allocations_from(n);
      const int32_t got = dynChange(test_env(), text.get(), c.from, c.to, 0);
      failed = kiv_test::stop_failing();
      if (got == -1) {
        EXPECT_EQ(text.str(), lines) << c.from << " allocation " << n;
      } else {
        EXPECT_EQ(got, want) << c.from << " allocation " << n;
        EXPECT_EQ(text.str(), whole.str()) << c.from << " allocation " << n;
      }
    }
  }
}
