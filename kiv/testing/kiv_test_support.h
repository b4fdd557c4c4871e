// Runs kiv's commands in the test process: standard input from a text,
// standard output and errors captured; runs a program under an environment
// of the test's. Gives trees to another user.
#ifndef KIV_TESTING_KIV_TEST_SUPPORT_H
#define KIV_TESTING_KIV_TEST_SUPPORT_H

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "lsp/framing.h"

namespace kiv_test {

struct KivRun {
  int status;
  std::string out, err;
};

// kiv with `args` after the program name, reading standard input from the
// descriptor `in` (left open).
inline KivRun run_kiv_reading(std::vector<std::string> args, int in) {
  args.insert(args.begin(), "kiv");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char *out_bytes = nullptr, *err_bytes = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE *out = open_memstream(&out_bytes, &out_size), *err = open_memstream(&err_bytes, &err_size);
  const int status = kiv_run(static_cast<int>(args.size()), argv.data(), Streams{in, out, err});
  std::fclose(out);
  std::fclose(err);
  KivRun r{status, std::string(out_bytes, out_size), std::string(err_bytes, err_size)};
  std::free(out_bytes);
  std::free(err_bytes);
  return r;
}

// kiv with `args` after the program name, `input` on its standard input.
inline KivRun run_kiv(std::vector<std::string> args, const std::string &input = "") {
  const int in = memfd_create("stdin", MFD_CLOEXEC);
  if (!input.empty() && write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    std::abort();
  lseek(in, 0, SEEK_SET);
  KivRun r = run_kiv_reading(std::move(args), in);
  close(in);
  return r;
}

// Gives the folder `path`, and all it holds, to the user "nobody", as a
// tree another user left in a shared place; false when this process may
// not (it is not root) or there is no such user.
inline bool give_to_another_user(const std::string &path) {
  const passwd *other = getpwnam("nobody");
  if (geteuid() != 0 || other == nullptr || lchown(path.c_str(), other->pw_uid, -1) != 0)
    return false;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
    if (lchown(entry.path().c_str(), other->pw_uid, -1) != 0) return false;
  return true;
}

// `program` run with `args` after its name, under exactly the environment
// `environment` ("NAME=value" each, nothing inherited, so that the caller's
// locale cannot leak in), standard input from the file `in_file`, its
// outputs captured through the files `out_file` and `err_file`.
inline KivRun run_in_environment(const char *program, std::vector<std::string> args,
                                 std::vector<std::string> environment, const std::string &in_file,
                                 const std::string &out_file, const std::string &err_file) {
  args.insert(args.begin(), std::filesystem::path(program).filename().string());
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    for (std::string &e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int in = open(in_file.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    execve(program, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {-1, {}, {}};
  auto bytes = [](const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), bytes(out_file),
          bytes(err_file)};
}

// A language server's whole session, framed: initialize, shutdown, exit.
inline std::string lsp_session() {
  std::string session;
  for (const char *body :
       {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
        R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})", R"({"jsonrpc":"2.0","method":"exit"})"})
    session += framed(body);
  return session;
}

}  // namespace kiv_test

#endif
