// kivfmt under memory limits: each run formats the file exactly, or fails
// with -3 and leaves every old byte; none is cut short or crashes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_files.h"

namespace {

using KivfmtLimits = kiv_test::FilesTest;

// kivfmt on `p` with `bytes` of address space.
int run_limited(const std::string &p, rlim_t bytes) {
  return kiv_test::run_with_address_space(KIVFMT_PROGRAM, {"kivfmt", p}, bytes);
}

}  // namespace

TEST_F(KivfmtLimits, RunsOutOfMemoryCleanly) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  std::ifstream in(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv", std::ios::binary);
  const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string old_bytes;
  while (old_bytes.size() < (size_t{12} << 20)) old_bytes += sample + "\n";
  const std::string p = path("f.kiv");
  std::ofstream(p, std::ios::binary) << old_bytes;
  ASSERT_EQ(run_limited(p, RLIM_INFINITY), 0);
  const std::string new_bytes = read(p);

  int failed = 0, done = 0;
  for (rlim_t mb = 16; mb <= 96; mb += 8) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << old_bytes;
    const int status = run_limited(p, mb << 20);
    const std::string now = read(p);
    if (status == 0) {
      ++done;
      EXPECT_TRUE(now == new_bytes) << mb << " MB: status 0 with other bytes";
    } else {
      ++failed;
      EXPECT_TRUE(status == 253 || status == 254) << mb << " MB: status " << status;
      EXPECT_TRUE(now == old_bytes) << mb << " MB: the file changed";
    }
  }
  std::printf("formatted %d, failed cleanly %d\n", done, failed);
}
