// kiv under memory limits, from too little to start a thread or compile
// the rules up to enough. kiv fmt on several threads formats every file
// exactly or fails with status 1, leaving those it did not format byte for
// byte; kiv conv converts or says memory ran out. None is killed by a
// signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format_job.h"
#include "test_files.h"

namespace {

using KivLimits = kiv_test::FilesTest;

// kiv with `args` and `bytes` of address space, its standard output and
// errors to `out`; its exit status, or 1000 + the signal that killed it.
int run_limited(std::vector<std::string> args, rlim_t bytes, const std::string &out = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(sink, 1);
    dup2(sink, 2);
    struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_AS, &rl);
    std::vector<char *> argv = {const_cast<char *>("kiv")};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KIV_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace

TEST_F(KivLimits, FmtRunsOutOfMemoryCleanly) {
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
    const int status = run_limited({"fmt", "-j", "2", tree}, mb << 20);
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

TEST_F(KivLimits, ConvRunsOutOfMemoryCleanly) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string input = file("in.bin", std::string(size_t{5} << 20, 'x'));
  int done = 0;
  for (rlim_t mb = 8; mb <= 40; mb += 2) {
    const int status = run_limited({"conv", "b64", input}, mb << 20, path("out"));
    const std::string out = read(path("out"));
    if (status == 0) {
      ++done;
      EXPECT_EQ(out.size(), (size_t{5} << 20) / 3 * 4 + 4) << mb << " MB";
    } else {
      EXPECT_EQ(status, 1) << mb << " MB";
      EXPECT_NE(out.find("kiv conv: " + input + ": memoire insuffisante\n"), std::string::npos)
          << mb << " MB: " << out.substr(0, 200);
    }
  }
  EXPECT_GT(done, 0);
}
