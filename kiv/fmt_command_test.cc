/*
 * Runs the kiv program's fmt command on small files in a test folder and checks its exit status,
 * its output and the bytes it leaves on disk. Fixed source pairs serve the tests of writing,
 * checking, diffing, standard input and failures, while the last two tests hold the command to the
 * bytes that the separate kivfmt program makes. Status 0 stands for success, 1 for files that
 * differ or fail, and 2 for a bad command line. Where a test must show that nothing was written,
 * it compares the file's state before and after the run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv_test_support.h"
#include "test_files.h"

// POSIX leaves this declaration to the program; posix_spawn needs it to hand the test's
// environment to the child.
extern char **environ;

namespace {

using kiv_test::run_kiv;

// The formatted text drops the last line feed, so a diff shows endif as removed and added although
// its letters are the same.
const std::string kUnformatted = "if x then\ny = 1   // one\nendif\n";
const std::string kFormatted = "if x then\n   y = 1        // one\nendif";

// Bytes alone can't reveal a rewrite with equal content: replacing the file gives another inode,
// and rewriting it in place moves the modification time.
struct FileState {
  std::string bytes;
  ino_t inode;
  int64_t mtime_ns;
};

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

FileState state_of(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns give 2000000005 and a
  // rewrite within the same second still shows.
  return {contents(path), st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The bytes the kivfmt program leaves in a copy of `bytes`.
std::string kivfmt_result(const std::string &dir, const std::string &bytes, const char *mode) {
  const std::string copy = dir + "/kivfmt-copy.kiv";
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before
  // the child starts.
  std::ofstream(copy, std::ios::binary) << bytes;
  std::string program = KIVFMT_PROGRAM;
  // argv takes pointers to mutable char and must end with a null pointer; `program` and `copy`
  // have to outlive the spawn call.
  std::vector<char *> argv = {program.data(), const_cast<char *>(mode),
                              const_cast<char *>(copy.c_str()), nullptr};
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  // Sends the child's standard output to /dev/null, since the result is read from the rewritten
  // copy.
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &io, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&io);
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit, hence the WIFEXITED test first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
  std::string out = contents(copy);
  std::filesystem::remove(copy);
  return out;
}

class KivFmt : public kiv_test::FilesTest {};

}  // namespace

TEST_F(KivFmt, WritesOnlyWhatChangesAndChecksAndDiffsWithoutWriting) {
  std::filesystem::create_directories(path("tree/sub"));
  std::filesystem::create_directories(path("tree/.hidden"));
  const std::string changed = file("tree/b.kiv", kUnformatted),
                    done = file("tree/a.kiv", kFormatted),
                    deep = file("tree/sub/c.kiv", kUnformatted),
                    hidden = file("tree/.hidden/d.kiv", kUnformatted),
                    other = file("tree/notes.txt", kUnformatted);
  // The link leads to a file that needs formatting, yet it must not be listed a second time nor be
  // replaced by a regular file.
  std::filesystem::create_symlink(changed, path("tree/link.kiv"));
  const FileState done_before = state_of(done), changed_before = state_of(changed);

  auto r = run_kiv({"fmt", "--check", path("tree")});
  EXPECT_EQ(r.status, 1);
  // Two of the six entries are listed: a.kiv is already formatted, and the hidden folder, the .txt
  // file and the link are passed over.
  EXPECT_EQ(r.out, path("tree") + "/b.kiv\n" + path("tree") + "/sub/c.kiv\n");
  EXPECT_EQ(r.err, "");
  r = run_kiv({"fmt", "--diff", changed});
  EXPECT_EQ(r.status, 1);
  // One context line plus two removed and two added ones make three lines on each side, hence -1,3
  // +1,3.
  EXPECT_EQ(r.out, "--- a/" + changed + "\n+++ b/" + changed +
                       "\n@@ -1,3 +1,3 @@\n if x then\n-y = 1   // one\n-endif\n+   y = 1        "
                       "// one\n+endif\n"
                       "\\ No newline at end of file\n");
  // The state was taken before both runs, so this covers --check as well as --diff.
  EXPECT_EQ(state_of(changed).bytes, changed_before.bytes);

  r = run_kiv({"fmt", "-j", "2", path("tree")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read(changed), kFormatted);
  EXPECT_EQ(read(deep), kFormatted);
  EXPECT_EQ(read(hidden), kUnformatted);
  EXPECT_EQ(read(other), kUnformatted);
  EXPECT_TRUE(std::filesystem::is_symlink(path("tree/link.kiv")));
  // An already formatted file must keep its inode and time through a writing run.
  const FileState done_after = state_of(done);
  EXPECT_EQ(done_after.inode, done_before.inode);
  EXPECT_EQ(done_after.mtime_ns, done_before.mtime_ns);

  r = run_kiv({"fmt", "--check", path("tree")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(KivFmt, StandardInputToStandardOutput) {
  const std::string bystander = file("x.kiv", kUnformatted);
  // Standard input goes by the name "-" in the --check list and in the diff headers.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"fmt"}, 0, kFormatted},
      {{"fmt", "-"}, 0, kFormatted},
      {{"fmt", "--check"}, 1, "-\n"},
      {{"fmt", "--diff", "-"},
       1,
       "--- a/-\n+++ b/-\n@@ -1,3 +1,3 @@\n if x then\n-y = 1   // one\n-endif\n+   y = 1        "
       "// one\n+endif\n"
       "\\ No newline at end of file\n"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args, kUnformatted);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  EXPECT_EQ(run_kiv({"fmt", "--check"}, kFormatted).status, 0);
  EXPECT_EQ(read(bystander), kUnformatted);
}

TEST_F(KivFmt, UsageAndHelp) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"fmt", "--bogus"}, 2, "kiv fmt: option inconnue '--bogus'\nUsage: kiv fmt"},
      {{"fmt", "--check", "--diff", "x"}, 2, "kiv fmt: --check et --diff s'excluent\n"},
      {{"fmt", "-j", "0", "x"}, 2, "kiv fmt: -j attend un nombre de 1 a 1024, pas '0'\n"},
      {{"fmt", "-j"}, 2, "kiv fmt: -j attend un nombre"},
      {{"fmt", "-", "x"}, 2, "kiv fmt: - (l'entree standard) ne se combine pas"},
      {{"fmt", "--help"}, 0, ""},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  EXPECT_EQ(
      run_kiv({"fmt", "-h"})
          .out.rfind("Usage: kiv fmt [--aligned] [--check | --diff] [-j N] [CHEMIN ...]\n", 0),
      0u);
}

// One file that fails never stops the others, and each says why.
TEST_F(KivFmt, FailuresAreReportedPerFile) {
  const std::string good = file("good.kiv", kUnformatted), stuck = file("stuck.kiv", kUnformatted);
  // Opening a FIFO for reading waits for a writer, so the command must refuse it by its type
  // before opening it.
  ASSERT_EQ(mkfifo(path("pipe.kiv").c_str(), 0600), 0);
  struct stat st {};
  stat(stuck.c_str(), &st);
  // A backup left by a cut write of stuck.kiv: writing it is refused.
  const std::string backup = path(".kiv-backup-" + std::to_string(st.st_ino));
  file(".kiv-backup-" + std::to_string(st.st_ino), "old");
  // The good file comes last, so it is formatted only if the three failures before it don't end
  // the run.
  const auto r = run_kiv({"fmt", path("missing.kiv"), path("pipe.kiv"), stuck, good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kiv fmt: " + path("missing.kiv") + ": fichier introuvable\nkiv fmt: " +
                       path("pipe.kiv") + ": pas un fichier ordinaire\nkiv fmt: " + stuck +
                       ": copie de secours d'une mise a jour interrompue : '" + backup + "'\n");
  EXPECT_EQ(read(good), kFormatted);
  EXPECT_EQ(read(stuck), kUnformatted);
}

// As another user, files it may not read or write among files it may.
TEST_F(KivFmt, UnreadableAndReadOnlyFilesAmongOthers) {
  // Only root can switch to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  constexpr uid_t kNobody = 65534;
  const std::string good = file("good.kiv", kUnformatted),
                    secret = file("secret.kiv", kUnformatted),
                    locked = file("locked.kiv", kUnformatted);
  // The other user needs write access to the folder to create the err file there.
  chmod(dir_.c_str(), 0777);
  chmod(good.c_str(), 0666);
  chmod(secret.c_str(), 0600);
  chmod(locked.c_str(), 0644);
  const std::string err_path = path("err");
  // The switch of user can't be undone, so it happens in a child and the test process stays root.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. Status 100
    // keeps a failed switch apart from the expected 1.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    const auto r = run_kiv({"fmt", secret, locked, good});
    // The child's memory is lost to the parent, so the messages travel through a file, closed
    // before _exit, which runs no destructors.
    std::ofstream(err_path) << r.err;
    _exit(r.status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read(err_path), "kiv fmt: " + secret + ": permission refusee\nkiv fmt: " + locked +
                                ": permission refusee\n");
  EXPECT_EQ(read(good), kFormatted);
  EXPECT_EQ(read(secret), kUnformatted);
  EXPECT_EQ(read(locked), kUnformatted);
}

// kiv fmt writes exactly what kivfmt writes, in both modes, for the
// examples and the formatter's fuzz corpus, all in one call.
TEST_F(KivFmt, SameBytesAsKivfmt) {
  std::vector<std::string> sources;
  for (const char *dir : {KIV_EXAMPLES_DIR, KIV_FORMAT_CORPUS_DIR})
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() &&
          (entry.path().extension() == ".kiv" || std::string(dir) == KIV_FORMAT_CORPUS_DIR))
        sources.push_back(read(entry.path()));
  // With too few sources the loops below would compare little or nothing and still pass.
  ASSERT_GE(sources.size(), 6u);
  for (const auto &[mode, option] :
       {std::pair<const char *, const char *>{"-kiv", nullptr}, {"-kiva", "--aligned"}}) {
    std::filesystem::create_directories(path(mode));
    for (size_t i = 0; i < sources.size(); ++i)
      file(std::string(mode) + "/" + std::to_string(i) + ".kiv", sources[i]);
    std::vector<std::string> args = {"fmt", path(mode)};
    // The option goes between the command and the path: fmt --aligned PATH.
    if (option) args.insert(args.begin() + 1, option);
    EXPECT_EQ(run_kiv(args).status, 0);
    for (size_t i = 0; i < sources.size(); ++i)
      EXPECT_EQ(read(path(std::string(mode) + "/" + std::to_string(i) + ".kiv")),
                kivfmt_result(dir_, sources[i], mode))
          << mode << " " << i;
  }
}

// The diff of examples/sample.kiv, against a golden file that GNU diff -u
// makes of the same change; patch applies it to give kivfmt's bytes.
TEST_F(KivFmt, DiffOfTheSampleMatchesItsGoldenFile) {
  const std::string source = read(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv");
  file("sample.kiv", source);
  const auto here = std::filesystem::current_path();
  // A relative name keeps the test folder's path out of the diff headers, which must equal the
  // golden file. The working directory belongs to the whole process, so it is restored before any
  // check.
  std::filesystem::current_path(dir_);
  const auto r = run_kiv({"fmt", "--diff", "sample.kiv"});
  std::filesystem::current_path(here);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, read(std::string(KIV_TEST_DATA_DIR) + "/sample.kiv.diff"));
  file("sample.diff", r.out);
  if (std::system("command -v patch > /dev/null") != 0)
    GTEST_SKIP() << "no patch to apply the diff";
  // -p1 strips the leading a/ and b/ from the header names, leaving sample.kiv in the test folder.
  ASSERT_EQ(std::system(("cd " + dir_ + " && patch -s -p1 < sample.diff").c_str()), 0);
  EXPECT_EQ(read(path("sample.kiv")), kivfmt_result(dir_, source, "-kiv"));
}
