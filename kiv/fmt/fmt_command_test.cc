// kiv fmt's own behaviour: its options and output, --check and --diff,
// statuses, and standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

// Runs kiv fmt through run_kiv and compares its exit status, both output streams and the files it
// leaves with exact expected text. Status 0 means the work is done or nothing needs changing, 1
// that --check or --diff found a difference, 2 a bad command line or a file that failed. The
// fixture gives a directory through file(), path(), read() and dir_, so a test lays out its inputs
// first, runs the command, then reads the same paths back. Where literals are not enough,
// kivfmt_result spawns the separate kivfmt program, handing it environ, and its bytes serve as the
// reference.
extern char **environ;

namespace {

using kiv_test::Files;
using kiv_test::KivFmt;
using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

// Bytes alone can't show that a file was left alone. A replacement by rename changes the inode,
// and a rewrite in place with the same bytes changes the modification time.
struct FileState {
  std::string bytes;
  ino_t inode;
  int64_t mtime_ns;
};

std::string contents(const std::string &path) {
  // Binary mode keeps carriage returns and line feeds as they are on disk. A file that can't be
  // opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

FileState state_of(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  // The LL constant makes the sum 64-bit whatever the width of tv_sec: 2 s and 5 ns become
  // 2000000005. Whole seconds would miss a rewrite within the same second.
  return {contents(path), st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The bytes the kivfmt program leaves in a copy of `bytes`.
std::string kivfmt_result(const std::string &dir, const std::string &bytes, const char *mode) {
  // kivfmt formats the file in place, so it gets a copy. The name is fixed, so two calls on one
  // directory must not overlap.
  const std::string copy = dir + "/kivfmt-copy.kiv";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // copy before the child opens it.
  std::ofstream(copy, std::ios::binary) << bytes;
  // posix_spawn takes non-const argument pointers, hence a local string whose data() can be
  // passed. The list has to end with a null pointer.
  std::string program = KIVFMT_PROGRAM;
  std::vector<char *> argv = {program.data(), const_cast<char *>(mode),
                              const_cast<char *>(copy.c_str()), nullptr};
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  // Silences standard output in the child only; its standard error still reaches the test log.
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &io, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&io);
  int status = 0;
  // The copy holds the result only once the child has ended, so this wait has to come before the
  // read.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
  std::string out = contents(copy);
  std::filesystem::remove(copy);
  return out;
}

}  // namespace

TEST_F(KivFmt, WritesOnlyWhatChangesAndChecksAndDiffsWithoutWriting) {
  std::filesystem::create_directories(path("tree/sub"));
  std::filesystem::create_directories(path("tree/.hidden"));
  const std::string changed = file("tree/b.kiv", kUnformatted),
                    done = file("tree/a.kiv", kFormatted),
                    deep = file("tree/sub/c.kiv", kUnformatted),
                    hidden = file("tree/.hidden/d.kiv", kUnformatted),
                    other = file("tree/notes.txt", kUnformatted);
  // The link ends in .kiv and leads to a file that needs formatting, so following it would list
  // b.kiv a second time under --check.
  std::filesystem::create_symlink(changed, path("tree/link.kiv"));
  const FileState done_before = state_of(done), changed_before = state_of(changed);

  auto r = run_kiv({"fmt", "--check", path("tree")});
  EXPECT_EQ(r.status, 1);
  // Two names of the six entries: a.kiv is formatted already, and .hidden, notes.txt and the link
  // are passed over. The paths keep the argument as their prefix.
  EXPECT_EQ(r.out, path("tree") + "/b.kiv\n" + path("tree") + "/sub/c.kiv\n");
  EXPECT_EQ(r.err, "");
  r = run_kiv({"fmt", "--diff", changed});
  EXPECT_EQ(r.status, 1);
  // Outside the current directory, the path from the root, as git writes it.
  EXPECT_EQ(r.out, "--- a" + changed + "\n+++ b" + changed +
                       "\n@@ -1,3 +1,3 @@\n if x then\n-y = 1   // one\n+   y = 1        "
                       "// one\n endif\n"
                       "\\ No newline at end of file\n");
  // Covers both runs above, since the state was taken before --check and --diff.
  EXPECT_EQ(state_of(changed).bytes, changed_before.bytes);

  r = run_kiv({"fmt", "-j", "2", path("tree")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read(changed), kFormatted);
  EXPECT_EQ(read(deep), kFormatted);
  EXPECT_EQ(read(hidden), kUnformatted);
  EXPECT_EQ(read(other), kUnformatted);
  EXPECT_TRUE(std::filesystem::is_symlink(path("tree/link.kiv")));
  const FileState done_after = state_of(done);
  // a.kiv was in the tree that was just written, yet the same inode and time show it was neither
  // replaced nor rewritten.
  EXPECT_EQ(done_after.inode, done_before.inode);
  EXPECT_EQ(done_after.mtime_ns, done_before.mtime_ns);

  // The written tree passes its own check, so formatting a second time would change nothing.
  r = run_kiv({"fmt", "--check", path("tree")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(KivFmt, StandardInputToStandardOutput) {
  // Must keep its bytes through all the runs below: without a path, fmt takes standard input and
  // doesn't go looking for files.
  const std::string bystander = file("x.kiv", kUnformatted);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"fmt"}, 0, kFormatted},
      {{"fmt", "-"}, 0, kFormatted},
      {{"fmt", "--check", "-"}, 1, "-\n"},
      {{"fmt", "--diff", "-"},
       1,
       "--- a/-\n+++ b/-\n@@ -1,3 +1,3 @@\n if x then\n-y = 1   // one\n+   y = 1        "
       "// one\n endif\n"
       "\\ No newline at end of file\n"},
  };
  for (const auto &c : cases) {
    // The input is the same for the whole table, so only the arguments decide between the
    // formatted text, the name "-" and a diff.
    const auto r = run_kiv(c.args, kUnformatted);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  EXPECT_EQ(run_kiv({"fmt", "--check", "-"}, kFormatted).status, 0);
  EXPECT_EQ(read(bystander), kUnformatted);
}

// A wrong command line gets its one line and where the help is.
TEST_F(KivFmt, UsageAndHelp) {
  // A near miss such as --chek gets a suggestion and --bogus gets none. For --colour=never the
  // suggestion names the option without its value. A missing value is reported as ''.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"fmt", "--bogus"}, "option inconnue '--bogus'"},
      {{"fmt", "--chek"}, "option inconnue '--chek' (vouliez-vous dire '--check' ?)"},
      {{"fmt", "--colour=never", "x"},
       "option inconnue '--colour=never' (vouliez-vous dire '--color' ?)"},
      {{"fmt", "--stdin"}, "option inconnue '--stdin' (vouliez-vous dire '--stdin-filename' ?)"},
      {{"fmt", "-j", "0", "x"}, "-j attend un nombre de 1 a 1024, pas '0'"},
      {{"fmt", "-j"}, "-j attend un nombre de 1 a 1024, pas ''"},
      {{"fmt", "-", "x"}, "- (l'entree standard) ne se combine pas avec d'autres chemins"},
      {{"fmt", "-q", "--verbose", "x"}, "-q et -v s'excluent"},
      {{"fmt", "--color=sometimes", "x"}, "--color attend auto, always ou never, pas 'sometimes'"},
      {{"fmt", "--exclude"}, "--exclude attend un GLOB"},
      {{"fmt", "--exclude=x", "--color"}, "--color attend auto, always ou never, pas ''"},
      {{"fmt", "--stdin-filename="}, "--stdin-filename attend un CHEMIN"},
      {{"fmt", "--stdin-filename", "a.kiv", "b.kiv"},
       "--stdin-filename ne vaut que pour l'entree standard (-)"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    // The whole of standard error is compared, so a second message or a missing help line fails
    // the case.
    EXPECT_EQ(r.err, "kiv fmt: " + c.message + "\nAide : kiv fmt --help\n");
    EXPECT_EQ(r.out, "");
  }
  const auto help = run_kiv({"fmt", "-h"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so 0 means the help begins with this line;
  // the text after it is free to change.
  EXPECT_EQ(help.out.rfind("Usage: kiv fmt [--aligned] [--check] [--diff] [-j N] [-v | -q]", 0),
            0u);
  EXPECT_EQ(help.err, "");
}

// With no PATH and a terminal on standard input, kiv fmt would wait on the
// keyboard: it says what to type instead. An explicit - still reads it.
TEST_F(KivFmt, TerminalOnStandardInputWithoutPath) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // grantpt and unlockpt have to succeed before the other side can be opened through ptsname.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal";
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  auto r = kiv_test::run_kiv_reading({"fmt"}, terminal);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kiv fmt: aucun CHEMIN, et l'entree standard est un terminal (kiv fmt . formate le "
            "repertoire courant)\nAide : kiv fmt --help\n");
  // Written before the run, so the terminal already holds the input when kiv reads. Byte 4 is the
  // end-of-input character, which counts as such here because it follows a complete line; without
  // it the read would wait forever.
  ASSERT_EQ(write(master, "x\n\x04", 3), 3);  // a line, then end of input
  r = kiv_test::run_kiv_reading({"fmt", "-"}, terminal);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x\n");
  close(terminal);
  close(master);
}

// --check with --diff, -v, -q and --color over one tree.
TEST_F(KivFmt, ReportingOptions) {
  const std::string changed = file("b.kiv", kUnformatted), done = file("a.kiv", kFormatted);
  // The reset comes before the line feed, so the colour doesn't run on into the next line.
  const std::string red_line = "\033[31m-y = 1   // one\033[m\n";
  const std::string diff_a = "--- a" + changed + "\n+++ b" + changed + "\n";
  const struct {
    std::vector<std::string> args;
    int status;
    // out_start is only the beginning of the output, while err is the whole of standard error.
    std::string out_start, err;
  } cases[] = {
      {{"--check", "--diff"}, 1, changed + "\n" + diff_a + "@@ -1,3 +1,3 @@\n", ""},
      {{"--check", "-q"}, 1, "", ""},
      {{"--diff", "--quiet"}, 1, "", ""},
      {{"--check", "-v"},
       1,
       changed + "\n",
       "kiv fmt: 1 a reformater, 1 inchange(s), 0 en erreur\n"},
      {{"--diff", "--color=always"}, 1, "\033[1m--- a" + changed + "\033[m\n", ""},
      {{"--diff", "--color=auto"}, 1, diff_a, ""},  // not a terminal
      {{"-v"},
       0,
       "",
       "reecrit " + changed + "\nkiv fmt: 1 reecrit(s), 1 inchange(s), 0 en erreur\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // Restores the unformatted bytes for every case, so the result doesn't hang on the order of
    // the table even though -v writes the file.
    file("b.kiv", kUnformatted);
    std::vector<std::string> args = {"fmt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The paths go last, after the options: the first case becomes fmt --check --diff a.kiv b.kiv.
    args.insert(args.end(), {done, changed});
    const auto r = run_kiv(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
    // An empty prefix matches any output, so a case with an empty out_start needs this stricter
    // comparison.
    if (c.out_start.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    // The prefix check stops at the bold header, so the colour of a removed line is looked for
    // separately.
    if (c.args.back() == "--color=always") {
      EXPECT_NE(r.out.find(red_line), std::string::npos);
    }
  }
  EXPECT_EQ(read(done), kFormatted);
  EXPECT_EQ(read(changed), kFormatted);  // by the last case only
}

// One file that fails never stops the others, and each says why.
TEST_F(KivFmt, FailuresAreReportedPerFile) {
  const std::string good = file("good.kiv", kUnformatted);
  // Opening a FIFO for reading normally waits for a writer, so the command has to turn it down by
  // its type or this test would hang.
  ASSERT_EQ(mkfifo(path("pipe.kiv").c_str(), 0600), 0);
  const auto r = run_kiv({"fmt", path("missing.kiv"), path("pipe.kiv"), good});
  EXPECT_EQ(r.status, 2);
  // The messages follow the order of the arguments, and status 2 stands although good.kiv, named
  // last, is formatted.
  EXPECT_EQ(r.err, "kiv fmt: " + path("missing.kiv") + ": fichier introuvable\nkiv fmt: " +
                       path("pipe.kiv") + ": pas un fichier ordinaire\n");
  EXPECT_EQ(read(good), kFormatted);
}

// As another user, files it may not read or write among files it may.
TEST_F(KivFmt, UnreadableAndReadOnlyFilesAmongOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  constexpr uid_t kNobody = 65534;
  const std::string good = file("good.kiv", kUnformatted),
                    secret = file("secret.kiv", kUnformatted),
                    locked = file("locked.kiv", kUnformatted);
  // The directory is open to all, so that the child can create its err file there and the modes of
  // the files themselves decide the rest: secret can't be read, locked can be read but not
  // written.
  chmod(dir_.c_str(), 0777);
  chmod(good.c_str(), 0666);
  chmod(secret.c_str(), 0600);
  chmod(locked.c_str(), 0644);
  const std::string err_path = path("err");
  // Giving up root can't be undone, so only a child does it; the parent stays root and can read
  // secret.kiv afterwards.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it. Status 100
    // can't be mistaken for the 2 expected below.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    const auto r = run_kiv({"fmt", secret, locked, good});
    std::ofstream(err_path) << r.err;
    // Leaves without running the exit handlers inherited from the test process. It flushes no
    // streams, which is why err_path is written by a temporary that has already closed.
    _exit(r.status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(read(err_path), "kiv fmt: " + secret + ": permission refusee\nkiv fmt: " + locked +
                                ": permission refusee\n");
  EXPECT_EQ(read(good), kFormatted);
  EXPECT_EQ(read(secret), kUnformatted);
  EXPECT_EQ(read(locked), kUnformatted);
}

// kiv fmt writes exactly what kivfmt writes, in both modes, for the
// examples and the formatter's fuzz corpus, all in one call, where the
// project's settings leave the final line end off.
TEST_F(KivFmt, SameBytesAsKivfmt) {
  // root = true stops the search for settings here, so an .editorconfig higher up can't alter the
  // result.
  file(".editorconfig",
       "root = true\n[*]\nindent_size = 3\ninsert_final_newline = false\n"
       "[*.kiv]\ntrim_trailing_whitespace = true\n");
  std::vector<std::string> sources;
  // Examples count only with the .kiv extension, corpus files whatever their name.
  for (const char *dir : {KIV_EXAMPLES_DIR, KIV_FORMAT_CORPUS_DIR})
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() &&
          (entry.path().extension() == ".kiv" || std::string(dir) == KIV_FORMAT_CORPUS_DIR))
        sources.push_back(read(entry.path()));
  // Guards against an empty or misplaced directory, with which the loops below would compare
  // nothing and pass.
  ASSERT_GE(sources.size(), 6u);
  // Pairs kivfmt's mode with the kiv fmt option that matches it; null means the default. The mode
  // also names the subdirectory, so the second pass starts from fresh copies.
  for (const auto &[mode, option] :
       {std::pair<const char *, const char *>{"-kiv", nullptr}, {"-kiva", "--aligned"}}) {
    std::filesystem::create_directories(path(mode));
    for (size_t i = 0; i < sources.size(); ++i)
      file(std::string(mode) + "/" + std::to_string(i) + ".kiv", sources[i]);
    std::vector<std::string> args = {"fmt", path(mode)};
    // Goes in right after the subcommand, giving fmt --aligned and then the directory.
    if (option) args.insert(args.begin() + 1, option);
    EXPECT_EQ(run_kiv(args).status, 0);
    for (size_t i = 0; i < sources.size(); ++i)
      EXPECT_EQ(read(path(std::string(mode) + "/" + std::to_string(i) + ".kiv")),
                kivfmt_result(dir_, sources[i], mode))
          << mode << " " << i;
  }
}

// The diff of examples/sample.kiv, against a golden file that GNU diff -u
// makes of the same change; patch applies it to give the formatted bytes.
TEST_F(KivFmt, DiffOfTheSampleMatchesItsGoldenFile) {
  const std::string source = read(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv");
  file("sample.kiv", source);
  const auto here = std::filesystem::current_path();
  // The golden headers carry a relative name, so the command runs from the file's own directory.
  // The old directory is restored before the checks.
  std::filesystem::current_path(dir_);
  const auto r = run_kiv({"fmt", "--diff", "sample.kiv"});
  std::filesystem::current_path(here);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, read(std::string(KIV_TEST_DATA_DIR) + "/sample.kiv.diff"));
  file("sample.diff", r.out);
  if (std::system("command -v patch > /dev/null") != 0)
    GTEST_SKIP() << "no patch to apply the diff";
  // -p1 strips the a/ and b/ prefixes, so the patch lands on the unformatted sample.kiv still in
  // dir_.
  ASSERT_EQ(std::system(("cd " + dir_ + " && patch -s -p1 < sample.diff").c_str()), 0);
  // kivfmt's bytes, and the line feed that ends the sample kept.
  EXPECT_EQ(read(path("sample.kiv")), kivfmt_result(dir_, source, "-kiv") + "\n");
}

// The --diff output of a tree, asked for from ".", "./src" and an absolute
// path, applies with git apply and patch -p1 and gives the formatted tree.
TEST_F(KivFmtTree, DiffsApplyWithGitAndPatch) {
  if (std::system("command -v git > /dev/null && command -v patch > /dev/null") != 0)
    GTEST_SKIP() << "needs git and patch";
  // A name with bytes that a patch header quotes: a tab, a line feed, a
  // double quote and a backslash.
  const std::string odd = "src/t\tn\nq\"b\\.kiv";
  const Files tree = {{"src/a.kiv", kUnformatted},
                      {"src/sub/b.kiv", kUnformattedCrlf},
                      {"top.kiv", kComments},
                      {odd, kUnformatted}};
  // The trailing slash on the absolute path checks that joining names to it doesn't produce a
  // double slash in the headers.
  for (const std::string &arg : {std::string("."), std::string("./src"), path("src") + "/"}) {
    SCOPED_TRACE(arg);
    // The previous round patched these files, so the tree is laid out again for each argument.
    make(tree);
    const auto r = run_kiv({"fmt", "--diff", arg});
    EXPECT_EQ(r.status, 1);
    for (size_t at = 0; (at = r.out.find("\n--- ", at)) != std::string::npos; ++at) {
      // Cuts out one header line without its line feeds: a match at 10 with the next line feed at
      // 30 gives 19 characters from 11.
      const std::string header = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
      EXPECT_EQ(header.find("./"), std::string::npos) << header;
      EXPECT_EQ(header.find("//"), std::string::npos) << header;
    }
    file("change.diff", r.out);
    // --check applies nothing, so patch still finds the original files on the next line.
    EXPECT_EQ(std::system("git apply --check change.diff"), 0);
    EXPECT_EQ(std::system("patch -s -p1 < change.diff"), 0);
    EXPECT_EQ(read(path("src/a.kiv")), kFormatted);
    EXPECT_EQ(read(path(odd)), kFormatted);
    EXPECT_EQ(read(path("src/sub/b.kiv")), kFormattedCrlf);
    // top.kiv lies outside src, so only "." reaches it; the other two arguments must leave it as
    // it was.
    EXPECT_EQ(read(path("top.kiv")), arg == "." ? engine(kComments, 1) + "\n" : kComments);
  }
}
