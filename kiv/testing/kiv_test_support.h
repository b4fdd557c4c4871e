// Runs kiv's commands in the test process: standard input from a text,
// standard output and errors captured. Gives trees to another user.
#ifndef KIV_TESTING_KIV_TEST_SUPPORT_H
#define KIV_TESTING_KIV_TEST_SUPPORT_H

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
