// kiv fmt's threads: their batches of writes under the limit of open files
// and when one fails, the signals that stop them between two files, and a
// file that would make them wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

class KivFmtSignals : public KivFmt {};

// Waits up to `seconds` for the child `pid` to end: its wait status, or -1
// when it was still running (it is then killed).
int bounded_wait(pid_t pid, int seconds) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p = {ended, POLLIN, 0};
  const bool done = ended >= 0 && poll(&p, 1, seconds * 1000) == 1;
  if (ended >= 0) close(ended);
  if (!done) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return done ? status : -1;
}

// kiv as a program, with `args` after its name, standard error to the file
// `err` (standard output to /dev/null), and no signal held or ignored.
pid_t spawn_kiv(const std::vector<std::string> &args, const std::string &err) {
  std::string program = KIV_PROGRAM;
  std::vector<std::string> words = args;
  std::vector<char *> argv = {program.data()};
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

}  // namespace

// Each file waiting in a batch holds descriptors, and so does each thread
// for the file at hand: kiv fmt counts the descriptors it has free (the
// limit of open files less those it inherited), stages fewer writes at a
// time, writes file by file, or runs fewer threads than -j asks, and still
// writes every file. Swept from no inherited descriptor to none left free,
// under a limit set before kiv is run: where the descriptors leave room
// for one file at a time, every file is formatted with status 0; below
// that, none is, with the failure status; never a file torn or a file left
// beside them.
TEST_F(KivFmt, ALowLimitOfOpenFilesStillWritesEveryFile) {
  constexpr int kFiles = 300;
  // The free descriptors from which one file at a time has room for sure.
  constexpr rlim_t kRoomForOne = 16;
  const struct {
    rlim_t limit;
    std::vector<int> inherited;  // descriptors open beside the standard three
  } rows[] = {
      {40, {0, 12, 20, 24, 26, 28, 30, 32, 34, 36}},
      {80, {0}},
      {200, {0}},
      {256, {60, 180, 236}},
      {1024, {50, 1000}},
  };
  int run = 0;
  for (const auto &row : rows) {
    for (const int inherited : row.inherited) {
      for (const char *jobs : {"1", "2", "8"}) {
        const std::string at = "limit " + std::to_string(row.limit) + ", " +
                               std::to_string(inherited) + " inherited, -j " + jobs;
        const std::string tree = path("tree" + std::to_string(++run));
        std::filesystem::create_directory(tree);
        for (int f = 0; f < kFiles; ++f)
          std::ofstream(tree + "/f" + std::to_string(f) + ".kiv", std::ios::binary) << kUnformatted;
        const std::string err = tree + ".err";
        std::string program = KIV_PROGRAM;
        std::vector<char *> argv = {
            program.data(),           const_cast<char *>("fmt"),        const_cast<char *>("-j"),
            const_cast<char *>(jobs), const_cast<char *>(tree.c_str()), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
          const int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (to < 0 || dup2(to, 2) != 2) _exit(100);
          syscall(SYS_close_range, 3, ~0u, 0);
          const rlimit low = {row.limit, row.limit};
          if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(100);
          for (int k = 0; k < inherited; ++k)
            if (open("/dev/null", O_RDONLY) < 0) _exit(100);
          execv(program.c_str(), argv.data());
          _exit(100);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << at;
        int formatted = 0, old = 0, entries = 0;
        for (const auto &e : std::filesystem::directory_iterator(tree)) {
          ++entries;
          const std::string bytes = read(e.path());
          formatted += bytes == kFormatted;
          old += bytes == kUnformatted;
        }
        EXPECT_EQ(entries, kFiles) << at;
        EXPECT_EQ(formatted + old, kFiles) << at << ": torn files";
        const rlim_t free = row.limit - 3 - static_cast<rlim_t>(inherited);
        if (free >= kRoomForOne || formatted > 0) {
          EXPECT_EQ(WEXITSTATUS(status), 0) << at << "\n" << read(err);
          EXPECT_EQ(formatted, kFiles) << at;
        } else {
          // Short of descriptors, the sanitizers' runtime fails a check of
          // its own (status 1) before kiv can say why.
          const int failed = WEXITSTATUS(status);
          EXPECT_TRUE(failed == 2 || (kiv_test::kAddressSanitized && failed == 1))
              << at << ": " << failed;
          EXPECT_EQ(old, kFiles) << at;
        }
        std::printf("%s: %d of %d formatted\n", at.c_str(), formatted, kFiles);
      }
    }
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
  EXPECT_EQ(r.status, 2);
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

// A file kiv fmt cannot read without waiting: a FIFO named on the command
// line, a file another process holds a lease on (an open waits until the
// lease breaks, 45 seconds by default), named or found by a walk. The run
// refuses it at once and formats the file beside it; a SIGTERM sent once
// the run has reached the leased file (the lease's holder is told, by
// SIGIO) ends the run, by the signal or with the failure status. Each file
// is left old or formatted, never torn, and nothing is left beside them.
TEST_F(KivFmtSignals, AFileThatWouldMakeItWaitNeitherHangsNorOutlivesAStop) {
  // SIGIO held and read from a descriptor: the holder's cue. Ignored, so
  // that one still pending when it is released again is dropped.
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  const sighandler_t before = signal(SIGIO, SIG_IGN);
  pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
  const int cue = signalfd(-1, &sigio, SFD_CLOEXEC | SFD_NONBLOCK);
  ASSERT_GE(cue, 0);
  const struct {
    const char *name;
    bool fifo, walked, terminate;
  } cases[] = {
      {"a FIFO named", true, false, false},
      {"a leased file named", false, false, false},
      {"a leased file named, then SIGTERM", false, false, true},
      {"a leased file walked, then SIGTERM", false, true, true},
  };
  int n = 0;
  for (const auto &c : cases) {
    for (const bool check : {false, true}) {
      const std::string at = c.name + std::string(check ? ", --check" : "");
      const std::string tree = path("tree" + std::to_string(++n)), err = tree + ".err";
      std::filesystem::create_directory(tree);
      const std::string good = tree + "/good.kiv", stuck = tree + "/stuck.kiv";
      std::ofstream(good, std::ios::binary) << kUnformatted;
      int holder = -1;
      if (c.fifo) {
        ASSERT_EQ(mkfifo(stuck.c_str(), 0600), 0);
      } else {
        std::ofstream(stuck, std::ios::binary) << kUnformatted;
        holder = open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
        if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
          close(holder);
          std::printf("%s: no lease here (%d)\n", at.c_str(), errno);
          continue;
        }
      }
      std::vector<std::string> args = {"fmt"};
      if (check) args.push_back("--check");
      if (c.walked) {
        args.push_back(tree);
      } else {
        args.push_back(good);
        args.push_back(stuck);
      }
      signalfd_siginfo info;
      while (::read(cue, &info, sizeof info) > 0) {
        // a cue of an earlier case's lease
      }
      const pid_t pid = spawn_kiv(args, err);
      ASSERT_GT(pid, 0);
      if (c.terminate) {
        pollfd p = {cue, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 20 * 1000), 1) << at << ": the run never reached the file";
        kill(pid, SIGTERM);
      }
      const int status = bounded_wait(pid, 20);
      if (holder >= 0) close(holder);
      if (status == -1) {
        ADD_FAILURE() << at << ": still running";
        continue;
      }
      const bool stopped = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
      EXPECT_TRUE((c.terminate && stopped) || (WIFEXITED(status) && WEXITSTATUS(status) == 2))
          << at << ": " << status;
      if (!stopped) {
        EXPECT_EQ(read(err), "kiv fmt: " + stuck + ": " +
                                 (c.fifo ? "pas un fichier ordinaire"
                                         : "ressource temporairement indisponible") +
                                 "\n")
            << at;
      }
      const std::string formatted = read(good);
      if (check || !stopped) {
        EXPECT_EQ(formatted, check ? kUnformatted : kFormatted) << at;
      } else {
        EXPECT_TRUE(formatted == kUnformatted || formatted == kFormatted) << at;
      }
      struct stat st;
      ASSERT_EQ(lstat(stuck.c_str(), &st), 0) << at;
      EXPECT_EQ(c.fifo, S_ISFIFO(st.st_mode)) << at;
      if (!c.fifo) {
        EXPECT_EQ(read(stuck), kUnformatted) << at;
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree),
                              std::filesystem::directory_iterator()),
                2)
          << at;
    }
  }
  close(cue);
  pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
  signal(SIGIO, before);
}
