// Standard output that fails, by a full disk or a reader that has gone:
// every command says so on standard error and ends with status 2. A
// standard error that fails makes a success a failure too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "kiv_test_support.h"
#include "test_files.h"

namespace {

class KivOutput : public kiv_test::FilesTest {
 protected:
  struct Command {
    std::vector<std::string> args;
    std::string input;  // on standard input
  };

  // Each command that writes to standard output, with an input that makes
  // it write.
  std::vector<Command> commands() const {
    const std::string rules = file("ok.rules", "word 1 [a-z]+\n"), tree = path("tree"),
                      bytes = file("in.bin", std::string(100000, 'x'));
    std::filesystem::create_directories(tree);
    file("tree/a.kiv", "sub s\nx = 1\nendsub\n");
    return {{{"fmt"}, "sub s\nx = 1\nendsub\n"},
            {{"fmt", "--check", tree}, ""},
            {{"fmt", "--diff", tree}, ""},
            {{"lex", rules}, ""},
            {{"lex", "--c", rules}, ""},
            {{"lex", "--h", rules}, ""},
            {{"conv", "hex", bytes}, ""},
            {{"conv", "b64"}, "abc"},
            {{"--version"}, ""},
            {{"fmt", "--help"}, ""},
            {{"lsp"}, kiv_test::lsp_session()}};
  }
};

struct Outcome {
  int status;
  std::string err;
};

// kiv with `args`, `input` on standard input and standard output on
// /dev/full.
Outcome run_to_full_disk(std::vector<std::string> args, const std::string &input) {
  args.insert(args.begin(), "kiv");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int in = memfd_create("stdin", MFD_CLOEXEC);
  if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  lseek(in, 0, SEEK_SET);
  FILE *out = std::fopen("/dev/full", "w");
  char *err_bytes = nullptr;
  size_t err_size = 0;
  FILE *err = open_memstream(&err_bytes, &err_size);
  const int status = kiv_run(static_cast<int>(args.size()), argv.data(), Streams{in, out, err});
  std::fclose(out);
  std::fclose(err);
  close(in);
  Outcome r{status, std::string(err_bytes, err_size)};
  std::free(err_bytes);
  return r;
}

// The prefix of the messages of the command kiv runs with `args`.
std::string prefix_of(const std::vector<std::string> &args) {
  return args[0][0] == '-' ? "kiv" : "kiv " + args[0];
}

}  // namespace

TEST_F(KivOutput, AFullDiskIsReportedAndFails) {
  for (const Command &c : commands()) {
    const Outcome r = run_to_full_disk(c.args, c.input);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, prefix_of(c.args) + ": sortie standard: plus de place sur le disque\n")
        << c.args[0] << " " << c.args.back();
  }
}

// The real program, which a reader that has gone must not kill silently,
// and which tells a failure once.
TEST_F(KivOutput, AClosedPipeOrAFullDiskIsReportedOnceAndFails) {
  const struct {
    kiv_test::FailingOutput::Kind kind;
    const char *reason;
  } outputs[] = {
      {kiv_test::FailingOutput::closed_pipe, "tube ferme par le programme qui le lisait"},
      {kiv_test::FailingOutput::full_disk, "plus de place sur le disque"}};
  for (const auto &o : outputs) {
    for (Command &c : commands()) {
      const kiv_test::FailingOutput out(o.kind);
      const std::string in = file("in", c.input);
      c.args.insert(c.args.begin(), "kiv");
      EXPECT_EQ(kiv_test::run_program(KIV_PROGRAM, c.args, out.fd(), path("err"), in), 2)
          << c.args[1] << " " << o.reason;
      c.args.erase(c.args.begin());
      EXPECT_EQ(read(path("err")), prefix_of(c.args) + ": sortie standard: " + o.reason + "\n")
          << c.args[0] << " " << c.args.back();
    }
  }
}

// Warnings and the names of rewritten files go to standard error alone: a
// run that could not write them is a failure, even one that found a file
// to change, and still rewrites the file as asked.
TEST_F(KivOutput, ALostMessageOnStandardErrorFails) {
  const std::string unclosed = "if x then\ny = 1", formatted = "if x then\n   y = 1";
  const struct {
    std::vector<std::string> args;
  } runs[] = {{{"kiv", "fmt", path("tree")}},              // a warning
              {{"kiv", "fmt", "-v", path("tree")}},        // a warning, "reecrit"
              {{"kiv", "fmt", "--check", path("tree")}}};  // a warning, a file to change
  std::filesystem::create_directories(path("tree"));
  for (const auto &r : runs) {
    file("tree/a.kiv", unclosed);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(kiv_test::run_program(KIV_PROGRAM, r.args, out, "/dev/full"), 2) << r.args[2];
    close(out);
    EXPECT_EQ(read(path("tree/a.kiv")), r.args[2] == "--check" ? unclosed : formatted);
  }
}

// A file-size limit (ulimit -f) on the file that standard output goes to:
// the write past it is told like any other, not a kill by SIGXFSZ.
TEST_F(KivOutput, AFileSizeLimitIsReportedAndFails) {
  const std::string bytes = file("in.bin", std::string(100000, 'x'));
  const struct {
    std::vector<std::string> args;
    const char *prefix;
  } runs[] = {{{"kiv", "conv", "hex", bytes}, "kiv conv"},
              {{"kiv", "fmt", "--stdin-filename", "a.kiv", "-"}, "kiv fmt"}};
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "sub s\nx = 1\nendsub\n";
  const std::string in = file("in.kiv", source);
  for (const auto &r : runs) {
    EXPECT_EQ(kiv_test::run_with_file_size(KIV_PROGRAM, r.args, 4096, path("out"), path("err"), in),
              2)
        << r.prefix;
    EXPECT_EQ(read(path("err")), std::string(r.prefix) +
                                     ": sortie standard: taille de fichier au-dela de la limite\n");
  }
}
