// kiv fmt's threads: their batches of writes under the limit of open files
// and when one fails, and the signals that stop them between two files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

extern char **environ;

namespace {

using kiv_test::KivFmt;
using kiv_test::run_kiv;

class KivFmtSignals : public kiv_test::FilesTest {};

}  // namespace

// Each file waiting in a batch holds descriptors: under a low limit of open
// files kiv fmt stages fewer at a time, or writes file by file, and still
// writes every file.
TEST_F(KivFmt, ALowLimitOfOpenFilesStillWritesEveryFile) {
  constexpr int kFiles = 60;
  for (const rlim_t limit : {rlim_t{40}, rlim_t{80}, rlim_t{200}}) {
    const std::string tree = path("tree" + std::to_string(limit));
    std::filesystem::create_directory(tree);
    for (int f = 0; f < kFiles; ++f)
      file("tree" + std::to_string(limit) + "/f" + std::to_string(f) + ".kiv", kUnformatted);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit low = {limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(100);
      _exit(run_kiv({"fmt", "-j", "2", tree}).status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << limit;
    EXPECT_EQ(WEXITSTATUS(status), 0) << limit;
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(tree)) {
      ++entries;
      EXPECT_EQ(read(e.path()), kFormatted) << limit << " " << e.path();
    }
    EXPECT_EQ(entries, static_cast<size_t>(kFiles)) << limit;
  }
}

// A write that fails when its batch lands: another program replaces a file
// after kiv fmt staged its new bytes and before they land. That file is
// reported with its reason and keeps the other program's bytes; the files
// beside it land; the status is 1.
TEST_F(KivFmt, AWriteThatFailsWhenItsBatchLandsIsReported) {
  std::filesystem::create_directory(path("tree"));
  const std::string victim = file("tree/a.kiv", kUnformatted);
  // Files long to format after the first: the other program has time to act.
  std::string large;
  while (large.size() < (size_t{2} << 20)) large += kUnformatted;
  const std::vector<std::string> others = {file("tree/b.kiv", large), file("tree/c.kiv", large)};
  const std::string theirs = file("theirs", "// the other program's\n");
  std::atomic<bool> done{false}, replaced{false};
  std::thread other([&] {
    // The new bytes of a.kiv are staged once a new file without a name is
    // open in the folder.
    while (!done.load()) {
      std::error_code err;
      for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd", err)) {
        const std::string to = std::filesystem::read_symlink(e.path(), err).string();
        if (to.rfind(path("tree/"), 0) == 0 && to.find("(deleted)") != std::string::npos) {
          std::filesystem::rename(theirs, victim);
          replaced.store(true);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const auto r = run_kiv({"fmt", "-j", "1", path("tree")});
  done.store(true);
  other.join();
  if (!replaced.load()) GTEST_SKIP() << "no new file was staged without a name here";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kiv fmt: " + victim + ": modifie par un autre programme pendant le formatage\n");
  EXPECT_EQ(read(victim), "// the other program's\n");
  for (const std::string &o : others) EXPECT_NE(read(o), large) << o;
  EXPECT_EQ(run_kiv({"fmt", "--check", path("tree/b.kiv"), path("tree/c.kiv")}).status, 0);
}

// kiv fmt stopped by a signal in the middle of a run over many files: each
// file holds its old bytes or its formatted ones, nothing else is left in
// the folder, and the program ends by the signal (or had finished).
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
