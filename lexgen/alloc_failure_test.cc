// kivlex when allocations fail, one at a time in a sweep: each run prints
// the exact parse and code with status 0, or fails with its status and
// prints nothing that was built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "failing_alloc.h"
#include "lexgen/kivlex_driver.h"
#include "test_files.h"

namespace {

class KivlexAllocationFailures : public kiv_test::FilesTest {
 protected:
  // Runs kivlex on `path` with allocation n failing (none when n < 0);
  // returns its status and sets what it printed and whether an allocation
  // failed.
  int run_kivlex(std::string path, int64_t n, std::string *printed, bool *failed) const;
};

int KivlexAllocationFailures::run_kivlex(std::string path, int64_t n, std::string *printed,
                                         bool *failed) const {
  const std::string scratch = this->path("out");
  char *argv[] = {const_cast<char *>("kivlex"), path.data(), nullptr};
  fflush(stdout);
  const int saved = dup(1);
  const int out = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  close(out);
  if (n >= 0) kiv_test::fail_allocation(n);
  const int status = kivlex_run(2, argv);
  fflush(stdout);
  *failed = kiv_test::stop_failing();
  dup2(saved, 1);
  close(saved);
  *printed = read(scratch);
  return status;
}

}  // namespace

// The example rules, and rules around a line long enough that the lines
// before it are released before it is lexed.
TEST_F(KivlexAllocationFailures, PrintsTheExactResultOrFailsWithNothingBuilt) {
  const std::string files[] = {
      std::string(KIV_EXAMPLES_DIR) + "/calc.rules",
      file("long.rules",
           "a 1 \"x\"\nb 2 [a-z]+ # " + std::string(100 << 10, 'q') + "\nc 3 [0-9]+\n"),
  };
  for (const std::string &rules : files) {
    std::string want, got;
    bool failed = true;
    ASSERT_EQ(run_kivlex(rules, -1, &want, &failed), 0) << rules;
    failed = true;
    int n = 0;
    for (; failed && n < 20000; ++n) {
      const int status = run_kivlex(rules, n, &got, &failed);
      if (status == 0) {
        EXPECT_EQ(got, want) << rules << ", allocation " << n;
      } else {
        EXPECT_TRUE(status == -2 || status == -3)
            << rules << ", allocation " << n << ": status " << status;
        EXPECT_EQ(got.find("Code C genere"), std::string::npos) << rules << ", allocation " << n;
      }
    }
    EXPECT_GT(n, 10) << rules;
  }
}
