// kiv fmt in project trees: .editorconfig settings, git's ignore rules,
// --exclude, standard input named by --stdin-filename, and the diffs that
// git apply takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"
#include "project/path_settings.h"
#include "text/formatted_source.h"

namespace {

using kiv_test::Files;
using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

// What a walk of the folder "shared" says of another user's repository.
const std::string kSharedRefused =
    "kiv fmt: shared: depot git d'un autre utilisateur (safe.directory)\n";

struct TreeCase {
  const char *name;
  Files before;
  bool git;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out, err;
  Files after;  // the files that must hold these bytes afterwards
};

}  // namespace

TEST_F(KivFmtTree, SettingsAndIgnoreRulesByTree) {
  const std::string root_final = "root = true\n[*.kiv]\ninsert_final_newline = true\n";
  const TreeCase cases[] = {
      {"insert_final_newline: LF, CR LF, an empty file stays empty",
       {{".editorconfig", root_final},
        {"a.kiv", kUnformatted},
        {"crlf.kiv", kUnformattedCrlf},
        {"empty.kiv", ""}},
       false,
       {"fmt", "."},
       "",
       0,
       "",
       "",
       {{"a.kiv", kFormatted + "\n"}, {"crlf.kiv", kFormattedCrlf + "\r\n"}, {"empty.kiv", ""}}},
      {"a file saved by an editor with its final line feed passes --check",
       {{".editorconfig", root_final}, {"a.kiv", kFormatted + "\n"}},
       false,
       {"fmt", "--check", "a.kiv"},
       "",
       0,
       "",
       "",
       {{"a.kiv", kFormatted + "\n"}}},
      {"a formatted CR LF file passes --check: compared with the bytes read, CRs included",
       {{"crlf.kiv", kFormattedCrlf}},
       false,
       {"fmt", "--check", "--diff", "crlf.kiv"},
       "",
       0,
       "",
       "",
       {{"crlf.kiv", kFormattedCrlf}}},
      {"without the setting the final line feed goes, as kivfmt does",
       {{".editorconfig", "root = true\n[*.kiv]\ninsert_final_newline = false\n"},
        {"a.kiv", kFormatted + "\n"}},
       false,
       {"fmt", "--check", "a.kiv"},
       "",
       1,
       "a.kiv\n",
       "",
       {{"a.kiv", kFormatted + "\n"}}},
      {"nested settings override the outer ones; a section on one file",
       {{".editorconfig", root_final + "[b.kiv]\nkiv_aligned_comments = TRUE\n"},
        {"sub/.editorconfig",
         "[*.kiv]\ninsert_final_newline = false\nkiv_aligned_comments = true\n"},
        {"a.kiv", kComments},
        {"b.kiv", kComments},
        {"sub/c.kiv", kComments}},
       false,
       {"fmt", "a.kiv", "b.kiv", "sub"},
       "",
       0,
       "",
       "",
       {{"a.kiv", engine(kComments, 1) + "\n"},
        {"b.kiv", engine(kComments, 2) + "\n"},
        {"sub/c.kiv", engine(kComments, 2)}}},
      {"ignore = true skips walked files, not a file named on the command line",
       {{".editorconfig", "root = true\n[vendor/**]\nignore = true\n"},
        {"vendor/v.kiv", kUnformatted},
        {"vendor/named.kiv", kUnformatted},
        {"src/a.kiv", kUnformatted}},
       false,
       {"fmt", ".", "vendor/named.kiv"},
       "",
       0,
       "",
       "",
       {{"vendor/v.kiv", kUnformatted},
        {"vendor/named.kiv", kFormatted},
        {"src/a.kiv", kFormatted}}},
      {"git: .gitignore, .git/info/exclude, the global excludes file, nested .gitignore",
       {{".gitignore", "gen/\n*.skip.kiv\n!src/keep.skip.kiv\n"},
        {".git/info/exclude", "local.kiv\n"},
        {"home/.config/git/ignore", "mine.kiv\n"},
        {"src/.gitignore", "scratch.kiv\n"},
        {"gen/g.kiv", kUnformatted},
        {"a.skip.kiv", kUnformatted},
        {"src/keep.skip.kiv", kUnformatted},
        {"src/scratch.kiv", kUnformatted},
        {"local.kiv", kUnformatted},
        {"mine.kiv", kUnformatted},
        {"src/a.kiv", kUnformatted}},
       true,
       {"fmt", "--check", "."},
       "",
       1,
       "./src/a.kiv\n./src/keep.skip.kiv\n",
       "",
       {}},
      {"git: from a subdirectory, and a file named explicitly is formatted",
       {{".gitignore", "*.skip.kiv\n"},
        {"src/a.skip.kiv", kUnformatted},
        {"src/b.kiv", kUnformatted}},
       true,
       {"fmt", "src", "src/a.skip.kiv"},
       "",
       0,
       "",
       "",
       {{"src/a.skip.kiv", kFormatted}, {"src/b.kiv", kFormatted}}},
      {"git: a directory named on the command line is walked though git ignores it",
       {{".gitignore", "vendor/\n"}, {"vendor/lib/a.kiv", kUnformatted}},
       true,
       {"fmt", "--check", "vendor/lib"},
       "",
       1,
       "vendor/lib/a.kiv\n",
       "",
       {}},
      {"--exclude: a path relative to the directory given, a base name, a directory",
       {{"src/gen/g.kiv", kUnformatted},
        {"src/old_a.kiv", kUnformatted},
        {"src/deep/old_b.kiv", kUnformatted},
        {"src/deep/c.kiv", kUnformatted},
        {"src/top.kiv", kUnformatted}},
       false,
       {"fmt", "--check", "--exclude", "gen", "--exclude=old_*", "--exclude", "deep/c.kiv", "src"},
       "",
       1,
       "src/top.kiv\n",
       "",
       {}},
      {"a .editorconfig that cannot be parsed fails its files and leaves them",
       {{".editorconfig", "root = true\n[*.kiv\ninsert_final_newline = true\n"},
        {"a.kiv", kUnformatted}},
       false,
       {"fmt", "a.kiv"},
       "",
       1,
       "",
       "kiv fmt: a.kiv: " + std::string("DIR/.editorconfig: ligne 2 illisible\n"),
       {{"a.kiv", kUnformatted}}},
      {"standard input without a name takes no setting",
       {{".editorconfig", root_final}},
       false,
       {"fmt"},
       kUnformatted,
       0,
       kFormatted,
       "",
       {}},
      {"--stdin-filename: its settings, and its name in --check and --diff",
       {{".editorconfig", root_final}},
       false,
       {"fmt", "--stdin-filename", "src/x.kiv", "--check", "--diff", "-"},
       kFormatted,
       1,
       "src/x.kiv\n--- a/src/x.kiv\n+++ b/src/x.kiv\n@@ -1,3 +1,3 @@\n if x then\n    y = "
       "1\n-endif\n\\ No newline at end of file\n+endif\n",
       "",
       {}},
      {"--stdin-filename of an ignored file: the text comes back unchanged",
       {{".gitignore", "vendor/\n"}},
       true,
       {"fmt", "--stdin-filename=vendor/x.kiv"},
       kUnformatted,
       0,
       kUnformatted,
       "",
       {}},
      {"--stdin-filename of an excluded file under --check: nothing to do",
       {},
       false,
       {"fmt", "--check", "--exclude", "*.gen.kiv", "--stdin-filename", "a/b.gen.kiv"},
       kUnformatted,
       0,
       "",
       "",
       {}},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    if (c.git) init_git();
    make(c.before);
    const auto r = run_kiv(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    std::string err = c.err;
    if (const size_t at = err.find("DIR"); at != std::string::npos) err.replace(at, 3, dir_);
    EXPECT_EQ(r.err, err);
    for (const auto &[name, bytes] : c.after) EXPECT_EQ(read(path(name)), bytes) << name;
  }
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
  for (const std::string &arg : {std::string("."), std::string("./src"), path("src") + "/"}) {
    SCOPED_TRACE(arg);
    make(tree);
    const auto r = run_kiv({"fmt", "--diff", arg});
    EXPECT_EQ(r.status, 1);
    for (size_t at = 0; (at = r.out.find("\n--- ", at)) != std::string::npos; ++at) {
      const std::string header = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
      EXPECT_EQ(header.find("./"), std::string::npos) << header;
      EXPECT_EQ(header.find("//"), std::string::npos) << header;
    }
    file("change.diff", r.out);
    EXPECT_EQ(std::system("git apply --check change.diff"), 0);
    EXPECT_EQ(std::system("patch -s -p1 < change.diff"), 0);
    EXPECT_EQ(read(path("src/a.kiv")), kFormatted);
    EXPECT_EQ(read(path(odd)), kFormatted);
    EXPECT_EQ(read(path("src/sub/b.kiv")), kFormattedCrlf);
    EXPECT_EQ(read(path("top.kiv")), arg == "." ? engine(kComments, 1) : kComments);
  }
}

// A repository whose rules cannot be read stops the walk of the directory
// it holds, as its rules might protect files, and says why, once. A
// repository that is there but cannot be opened is no missing one.
TEST_F(KivFmtTree, RepositoryThatCannotBeReadIsReportedAndItsFilesLeft) {
  for (const char *config : {"[core\n", "[core]\n\tworktree = /no/such/folder\n"}) {
    SCOPED_TRACE(config);
    clear();
    init_git();
    make({{"a.kiv", kUnformatted}, {"sub/b.kiv", kUnformatted}});
    file(".git/config", config);
    const auto r = run_kiv({"fmt", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kiv fmt: .: depot git illisible : ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(read(path("a.kiv")), kUnformatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
  }
}

// A FIFO that another user planted as .editorconfig in a directory above
// is refused, for files and for standard input, instead of waited on.
TEST_F(KivFmtTree, PlantedEditorconfigIsRefusedNotWaitedOn) {
  make({{"sub/a.kiv", kUnformatted}});
  ASSERT_EQ(mkfifo(path(".editorconfig").c_str(), 0666), 0);
  alarm(30);  // a run that waits on the FIFO fails here, not at the CI timeout
  const std::string refused = dir_ + "/.editorconfig: pas un fichier ordinaire\n";
  auto r = run_kiv({"fmt", "sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kiv fmt: " + refused);
  r = run_kiv({"fmt", "sub/a.kiv"});  // named: the file's own failure
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kiv fmt: sub/a.kiv: " + refused);
  r = run_kiv({"fmt", "--stdin-filename", "sub/b.kiv", "-"}, kUnformatted);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv fmt: " + refused);
  alarm(0);
  EXPECT_EQ(read(path("sub/a.kiv")), kUnformatted);
}

// A FIFO where git's rules are read (planted by another user in a shared
// folder, or named by the repository's config) is refused, and what it
// might have protected left alone, instead of waited on.
TEST_F(KivFmtTree, PlantedIgnoreFilesAreRefusedNotWaitedOn) {
  const struct {
    const char *name;
    const char *fifo;     // made a FIFO
    const char *link;     // when not null, a link to the FIFO
    bool excludes_file;   // the repository's config names the FIFO
    const char *refused;  // the name reported
    bool top_formatted;   // a.kiv, above the FIFO's folder
  } cases[] = {
      {"a folder's .gitignore", "sub/.gitignore", nullptr, false, "sub/.gitignore", true},
      {"a link to a FIFO", "fifo", "sub/.gitignore", false, "sub/.gitignore", true},
      {"info/exclude", ".git/info/exclude", nullptr, false, ".git/info/exclude", false},
      {"core.excludesFile", "fifo", nullptr, true, "fifo", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    init_git();
    make({{"a.kiv", kUnformatted}, {"sub/b.kiv", kUnformatted}});
    std::filesystem::remove(path(c.fifo));
    ASSERT_EQ(mkfifo(path(c.fifo).c_str(), 0666), 0);
    if (c.link != nullptr) std::filesystem::create_symlink(path(c.fifo), path(c.link));
    if (c.excludes_file)
      std::ofstream(path(".git/config"), std::ios::app)
          << "[core]\n\texcludesFile = " << path(c.fifo) << "\n";
    alarm(30);  // a run that waits on the FIFO fails here, not at the CI timeout
    const auto r = run_kiv({"fmt", "."});
    alarm(0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kiv fmt: " + path(c.refused) + ": pas un fichier ordinaire\n");
    EXPECT_EQ(read(path("a.kiv")) == kUnformatted, !c.top_formatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
  }
}

// A second run changes nothing: the final line end never makes a CR LF
// pair that the source did not hold, which would turn the next run to CR
// LF mode and join the lines that lone carriage returns end.
TEST_F(KivFmtTree, AFinalLineEndIsStableOnTheNextRun) {
  file(".editorconfig", "root = true\n[*.kiv]\ninsert_final_newline = true\n");
  const FormatSettings settings{true, false};
  for (const std::string &source :
       std::vector<std::string>{"sub a\rx = 1\rendsub\r", "sub a\nx = 1\nendsub\r",
                                "sub a\nx = 1\r", kUnformattedCrlf, kComments}) {
    SCOPED_TRACE(testing::PrintToString(source));
    std::string once, twice;
    ASSERT_EQ(format_source(source, settings, &once), 0);
    ASSERT_EQ(format_source(once, settings, &twice), 0);
    EXPECT_EQ(twice, once);
    file("m.kiv", source);
    EXPECT_EQ(run_kiv({"fmt", path("m.kiv")}).status, 0);
    EXPECT_EQ(run_kiv({"fmt", path("m.kiv")}).status, 0);
    EXPECT_EQ(read(path("m.kiv")), once);
  }
}

// Another user's repository is not opened, so that nothing in it (its
// config, and each file that names) is read, unless the user's own git
// configuration trusts it; whatever its rules might protect is left
// alone. Each layout keeps a FIFO where libgit2 would wait on it.
TEST_F(KivFmtTree, AnotherUsersRepositoryIsRefusedNotWaitedOn) {
  const struct {
    const char *name;
    const char *given;      // what another user owns
    const char *work_tree;  // the repository's; "shared" uses it
    bool git_file;          // shared/.git is a file that leads there
    std::vector<const char *> fifos;
  } cases[] = {
      {"its work tree and git folder", "shared", "shared", false, {}},
      {"its git folder alone", "shared/.git", "shared", false, {}},
      {"a .git file leads there", "theirs", "theirs", true, {}},
      {"FIFOs where a linked work tree keeps its links",
       "shared",
       "shared",
       false,
       {"shared/.git/gitdir", "shared/.git/commondir"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    make({{"shared/a.kiv", kUnformatted}, {"shared/sub/b.kiv", kUnformatted}});
    init_git(c.work_tree);
    const std::string git_folder = path(c.work_tree) + "/.git";
    if (c.git_file) file("shared/.git", "gitdir: " + git_folder + "\n");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    std::ofstream(git_folder + "/config", std::ios::app)
        << "[include]\n\tpath = " << path("fifo") << "\n";
    for (const char *fifo : c.fifos) ASSERT_EQ(mkfifo(path(fifo).c_str(), 0666), 0);
    if (!kiv_test::give_to_another_user(path(c.given)))
      GTEST_SKIP() << "needs root and the user nobody";
    alarm(30);  // a run that waits on the FIFO fails here, not at the CI timeout
    const auto r = run_kiv({"fmt", "shared"});
    alarm(0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kSharedRefused);
    EXPECT_EQ(read(path("shared/a.kiv")), kUnformatted);
    EXPECT_EQ(read(path("shared/sub/b.kiv")), kUnformatted);
  }
}

// safe.directory, in the user's own git configuration, trusts another
// user's repository by the path of its work tree, or all with "*"; an
// empty value forgets those before it. The repository's own config cannot
// trust itself.
TEST_F(KivFmtTree, SafeDirectoryTrustsAnotherUsersRepository) {
  const struct {
    const char *name;
    std::string global;  // "SHARED" stands for the work tree's path
    std::string repository;
    bool trusted;
  } cases[] = {
      {"nothing trusts it", "", "", false},
      {"its path", "[safe]\n\tdirectory = SHARED\n", "", true},
      {"*", "[safe]\n\tdirectory = *\n", "", true},
      {"a folder whose name begins its path", "[safe]\n\tdirectory = SHARED-not\n", "", false},
      {"forgotten by an empty value", "[safe]\n\tdirectory = *\n\tdirectory =\n", "", false},
      {"named after an empty value", "[safe]\n\tdirectory\n\tdirectory = SHARED\n", "", true},
      {"the repository's own config", "", "[safe]\n\tdirectory = *\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    make({{"shared/.gitignore", "ignored.kiv\n"},
          {"shared/a.kiv", kUnformatted},
          {"shared/ignored.kiv", kUnformatted}});
    init_git("shared");
    std::ofstream(path("shared/.git/config"), std::ios::app) << c.repository;
    std::string global = c.global;
    if (const size_t at = global.find("SHARED"); at != std::string::npos)
      global.replace(at, 6, std::filesystem::canonical(path("shared")).string());
    make({{"home/.gitconfig", global}});
    if (!kiv_test::give_to_another_user(path("shared")))
      GTEST_SKIP() << "needs root and the user nobody";
    const auto r = run_kiv({"fmt", "shared"});
    EXPECT_EQ(r.status, c.trusted ? 0 : 1);
    EXPECT_EQ(r.err, c.trusted ? "" : kSharedRefused);
    EXPECT_EQ(read(path("shared/a.kiv")), c.trusted ? kFormatted : kUnformatted);
    EXPECT_EQ(read(path("shared/ignored.kiv")), kUnformatted);
  }
}

// A rule file: .editorconfig, that says `ignore = true` and would add a
// final line end, or a .gitignore that names *.kiv.
struct RuleFile {
  const char *name;
  bool git;
  bool top_formatted;  // a.kiv lies above the rule file's folder
};
constexpr RuleFile kRuleFiles[] = {
    {".editorconfig", false, false},
    {"sub/.editorconfig", false, true},
    {".gitignore", true, false},
    {"sub/.gitignore", true, true},
};

std::string rules_in(const std::string &name) {
  return name.find(".gitignore") != std::string::npos
             ? "*.kiv\n"
             : "[*.kiv]\nignore = true\ninsert_final_newline = true\n";
}

// A rule file that exists but cannot be read, as the libraries would take
// for an absent one: said once, and the files it governs left alone.
TEST_F(KivFmtTree, UnreadableRuleFilesStopWhatTheyGovern) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  for (const RuleFile &c : kRuleFiles) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);  // git makes repositories in root's folders only
    clear();
    if (c.git) init_git();
    make({{"a.kiv", kUnformatted}, {"sub/b.kiv", kUnformatted}, {c.name, rules_in(c.name)}});
    // The tree is nobody's, but for the rule file, which is root's alone.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_))
      ASSERT_EQ(lchown(entry.path().c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    ASSERT_EQ(chown(dir_.c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    ASSERT_EQ(chown(path(c.name).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path(c.name).c_str(), 0600), 0);
    const std::string refused = "kiv fmt: " + path(c.name) + ": permission refusee\n";
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const auto run_as_nobody = [&](std::vector<std::string> args, const std::string &input) {
      const int status = kiv_test::as_nobody([&] {
        const auto r = run_kiv(args, input);
        const std::string said = r.err + (r.out.empty() ? "" : "<out>" + r.out);
        return write(err_pipe[1], said.data(), said.size()) == ssize_t(said.size()) ? r.status : 99;
      });
      char bytes[4096];
      const ssize_t n = ::read(err_pipe[0], bytes, sizeof bytes);
      return std::make_pair(status, std::string(bytes, n > 0 ? size_t(n) : 0));
    };
    auto [status, err] = run_as_nobody({"fmt", "-v", "."}, "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind(refused, 0), 0u) << err;
    EXPECT_EQ(err.find(refused, 1), std::string::npos) << err;  // once
    EXPECT_EQ(read(path("a.kiv")) == kUnformatted, !c.top_formatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
    // Standard input under that name: an error, not the text unchanged.
    std::tie(status, err) =
        run_as_nobody({"fmt", "--stdin-filename", "sub/c.kiv", "-"}, kUnformatted);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, refused);
    close(err_pipe[0]);
    close(err_pipe[1]);
  }
}

// A rule file too large to be any project's: refused before a library
// reads it whole (about 2.5 s a GiB, or more memory than there is), and
// what it governs left alone.
TEST_F(KivFmtTree, HugeRuleFilesAreRefused) {
  const struct {
    RuleFile rules;
    off_t size;
  } cases[] = {
      {kRuleFiles[0], off_t(4 << 20) + 1},
      {kRuleFiles[3], off_t(100 << 20) + 1},
      {kRuleFiles[2], off_t(3) << 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rules.name);
    clear();
    if (c.rules.git) init_git();
    make({{"a.kiv", kUnformatted},
          {"sub/b.kiv", kUnformatted},
          {c.rules.name, rules_in(c.rules.name)}});
    ASSERT_EQ(truncate(path(c.rules.name).c_str(), c.size), 0);
    auto r = run_kiv({"fmt", "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kiv fmt: " + path(c.rules.name) + ": taille de fichier au-dela de la limite\n");
    EXPECT_EQ(read(path("a.kiv")) == kUnformatted, !c.rules.top_formatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
  }
}

// In a sticky world-writable folder, a .editorconfig of another user's
// is no settings of root's files: refused, and the files left alone. One
// of root's own there, or another user's in a folder that user may
// write, is read.
TEST_F(KivFmtTree, AnotherUsersEditorconfigInAStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  const struct {
    const char *what;
    mode_t mode;
    uid_t owner;
    bool refused;
  } cases[] = {
      {"nobody's, sticky folder", 01777, kiv_test::kNobody, true},
      {"root's, sticky folder", 01777, 0, false},
      {"nobody's, folder not sticky", 0777, kiv_test::kNobody, false},
      {"nobody's, sticky folder others cannot write", 01775, kiv_test::kNobody, false},
  };
  const std::string settings = "[*.kiv]\ninsert_final_newline = true\n[skip.kiv]\nignore = true\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    make({{"shared/proj/a.kiv", kUnformatted},
          {"shared/proj/skip.kiv", kUnformatted},
          {"shared/.editorconfig", settings}});
    ASSERT_EQ(chmod(path("shared").c_str(), c.mode), 0);
    ASSERT_EQ(chown(path("shared/.editorconfig").c_str(), c.owner, c.owner), 0);
    const auto r = run_kiv({"fmt", "shared/proj"});
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "kiv fmt: " + path("shared/.editorconfig") +
                           ": fichier d'un autre utilisateur dans un repertoire partage\n");
      EXPECT_EQ(read(path("shared/proj/a.kiv")), kUnformatted);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read(path("shared/proj/a.kiv")), kFormatted + "\n");
    }
    EXPECT_EQ(read(path("shared/proj/skip.kiv")), kUnformatted);
  }
}

// path_settings and format_source, which editors' integrations call, give
// exactly what kiv fmt --stdin-filename prints, setting by setting.
TEST_F(KivFmtTree, LibraryCallsGiveWhatTheCommandPrints) {
  const struct {
    const char *section;
    FormatSettings want;
  } cases[] = {
      {"", {false, false}},
      {"insert_final_newline = true\n", {true, false}},
      {"kiv_aligned_comments = true\ninsert_final_newline = true\n", {true, true}},
      {"kiv_aligned_comments = true\ninsert_final_newline = unset\n", {false, true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section);
    file(".editorconfig", std::string("root = true\n[src/*.kiv]\n") + c.section);
    PathSettings found;
    IgnoreRules rules({});
    std::vector<IgnoreRules::Error> faults;
    std::string formatted;
    ASSERT_TRUE(path_settings(rules, "src/new.kiv", PathRole::alone, false, &found, &faults));
    EXPECT_FALSE(found.ignored);
    const FormatSettings &settings = found.format;
    EXPECT_EQ(settings.final_newline, c.want.final_newline);
    EXPECT_EQ(settings.aligned, c.want.aligned);
    std::string crlf_formatted;
    ASSERT_EQ(format_source(kUnformattedCrlf, settings, &crlf_formatted), 0);
    // Carriage returns that end no line, and lines that end without one,
    // beside CR LF line ends.
    const std::string mixed = "sub a\r\n  x = 1\r\r\nif y then\n z\r = 2\r\n  endif\r\nendsub";
    for (const std::string &source :
         {kComments, kUnformattedCrlf, crlf_formatted, mixed, std::string()}) {
      ASSERT_EQ(format_source(source, settings, &formatted), 0);
      const auto r = run_kiv({"fmt", "--stdin-filename", "src/new.kiv", "-"}, source);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, formatted);
      // --check compares with the bytes read, carriage returns included.
      const auto check =
          run_kiv({"fmt", "--stdin-filename", "src/new.kiv", "--check", "-"}, source);
      EXPECT_EQ(check.status, formatted == source ? 0 : 1);
    }
  }
}
