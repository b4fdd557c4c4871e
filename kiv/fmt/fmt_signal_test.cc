// kiv fmt stopped by a signal in the middle of a run over many files: each
// file holds its old bytes or its formatted ones, nothing else is left in
// the folder, and the program ends by the signal (or had finished).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"

extern char **environ;

namespace {

class KivFmtSignals : public kiv_test::FilesTest {};

}  // namespace

TEST_F(KivFmtSignals, StopBetweenFilesAndLeaveEachWhole) {
  const std::string source = read(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv");
  std::string formatted;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string tree = path("tree" + std::to_string(sig));
    std::filesystem::create_directories(tree);
    for (int i = 0; i < 400; ++i)
      std::ofstream(tree + "/f" + std::to_string(i) + ".kiv", std::ios::binary) << source;
    std::string program = KIV_PROGRAM;
    std::vector<char *> argv = {program.data(), const_cast<char *>("fmt"),
                                const_cast<char *>(tree.c_str()), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    const timespec pause{0, 30 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    int old_files = 0, new_files = 0, entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(tree)) {
      ++entries;
      const std::string bytes = read(entry.path());
      if (bytes == source) {
        ++old_files;
      } else {
        if (formatted.empty()) formatted = bytes;
        EXPECT_EQ(bytes, formatted) << entry.path();
        ++new_files;
      }
    }
    EXPECT_EQ(entries, 400);
    EXPECT_EQ(old_files + new_files, 400);
    std::printf("signal %d: %d old, %d formatted\n", sig, old_files, new_files);
  }
}
