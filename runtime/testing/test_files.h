// Test helpers for code that works on files and command lines: a scratch
// folder per test, and a program's entry function run with its standard
// output captured.
#ifndef KIV_TEST_FILES_H
#define KIV_TEST_FILES_H

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kiv_test {

// Whether this build runs under AddressSanitizer, which reserves more
// address space than memory-limit tests give a process.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

// A test with a scratch folder of its own, removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kiv-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // Writes a file in the folder; returns its path.
  std::string file(const std::string &name, const std::string &bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  static std::string read(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

struct Outcome {
  int status;
  std::string out;
};

// Calls a program's entry function as its main would, with `name` as
// argv[0], and returns its result and what it printed.
inline Outcome run_captured(int (*entry)(int, char **), const char *name,
                            std::vector<std::string> args) {
  args.insert(args.begin(), name);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  int status = entry(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  return {status, testing::internal::GetCapturedStdout()};
}

namespace detail {

// In a forked child: runs `program` with `args` (argv[0] included); never
// returns.
[[noreturn]] inline void exec_program(const char *program, std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program, argv.data());
  _exit(127);
}

// The exit status of the child `pid`, or 1000 + the signal that killed it.
inline int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace detail

// Runs `program` with `args` (argv[0] included) and `bytes` of address
// space, standard input from the file `in_file`, its standard output to
// the file `out` and errors to the file `err` (to `out` when empty); its
// exit status, or 1000 + the signal that killed it.
inline int run_with_address_space(const char *program, std::vector<std::string> args, rlim_t bytes,
                                  const std::string &out = "/dev/null", const std::string &err = "",
                                  const std::string &in_file = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(open(in_file.c_str(), O_RDONLY), 0);
    dup2(sink, 1);
    dup2(err.empty() ? sink : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_AS, &rl);
    detail::exec_program(program, args);
  }
  return detail::wait_status(pid);
}

// Runs `program` with `args` (argv[0] included) under a limit of `bytes`
// on the size of the files it writes (RLIMIT_FSIZE, whose default action
// kills), its standard output to the file `out` and errors to the file
// `err`, standard input from the file `in_file`; its exit status, or 1000 +
// the signal that killed it.
inline int run_with_file_size(const char *program, std::vector<std::string> args, rlim_t bytes,
                              const std::string &out, const std::string &err,
                              const std::string &in_file = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(in_file.c_str(), O_RDONLY), 0);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit rl = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &rl);
    detail::exec_program(program, args);
  }
  return detail::wait_status(pid);
}

// Runs `program` with `args` (argv[0] included) and the default action of
// SIGPIPE, standard input from the file `in_file`, standard output on the
// descriptor `out` and errors to the file `err`; its exit status, or 1000 +
// the signal that killed it.
inline int run_program(const char *program, std::vector<std::string> args, int out,
                       const std::string &err = "/dev/null",
                       const std::string &in_file = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int in = open(in_file.c_str(), O_RDONLY);
    const int sink = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(sink, 2);
    detail::exec_program(program, args);
  }
  return detail::wait_status(pid);
}

// Checks that the file at `p`, of state `before` and starting with `head`,
// was left alone: same inode, size and modification time, same first bytes.
inline void expect_untouched(const std::string &p, const struct stat &before,
                             const std::string &head) {
  struct stat after;
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream in(p, std::ios::binary);
  std::string now(head.size(), '\0');
  in.read(now.data(), static_cast<std::streamsize>(now.size()));
  EXPECT_EQ(now, head);
}

// Where a test sends a program's standard output to fail it: a full device,
// or a pipe whose reader has gone. Owns its descriptor.
class FailingOutput {
 public:
  enum Kind { full_disk, closed_pipe };
  explicit FailingOutput(Kind kind) {
    if (kind == full_disk) {
      fd_ = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
      close(ends[0]);
      fd_ = ends[1];
    }
    if (fd_ < 0) std::abort();
  }
  ~FailingOutput() { close(fd_); }
  FailingOutput(const FailingOutput &) = delete;
  FailingOutput &operator=(const FailingOutput &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The user and group nobody, which tests run as root act as.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Runs `body` in a child as the user nobody; returns its exit code, 100
// when the child could not become nobody, or -1 when it died.
inline int as_nobody(const std::function<int()> &body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kiv_test

#endif
