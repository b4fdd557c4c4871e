// kiv fmt on several threads under memory limits, from too little to
// start a thread or compile the rules up to enough: each run formats
// every file exactly or fails with status 1, leaving those it did not
// format byte for byte; none is killed by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "format_job.h"
#include "test_files.h"

namespace {

using KivFmtLimits = kiv_test::FilesTest;

// kiv fmt -j 2 on `dir` with `bytes` of address space; its exit status, or
// 1000 + the signal that killed it.
int run_limited(const std::string &dir, rlim_t bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_AS, &rl);
    execl(KIV_PROGRAM, "kiv", "fmt", "-j", "2", dir.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace

TEST_F(KivFmtLimits, RunsOutOfMemoryCleanly) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string source = read(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv");
  std::string formatted;
  ASSERT_EQ(format_text(source, 1, &formatted), 0);
  const std::string tree = path("tree");
  std::filesystem::create_directories(tree);
  int failed = 0, done = 0;
  for (rlim_t mb = 8; mb <= 64; mb += 4) {
    for (int i = 0; i < 4; ++i)
      std::ofstream(tree + "/f" + std::to_string(i) + ".kiv", std::ios::binary) << source;
    const int status = run_limited(tree, mb << 20);
    EXPECT_TRUE(status == 0 || status == 1) << mb << " MB: status " << status;
    for (int i = 0; i < 4; ++i) {
      const std::string now = read(tree + "/f" + std::to_string(i) + ".kiv");
      EXPECT_TRUE(now == formatted || (status == 1 && now == source)) << mb << " MB, file " << i;
    }
    ++(status == 0 ? done : failed);
  }
  EXPECT_GT(done, 0);
  std::printf("formatted %d, failed cleanly %d\n", done, failed);
}
