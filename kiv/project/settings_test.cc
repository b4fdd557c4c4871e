// What a path's .editorconfig files give kiv fmt, with the ignore verdict
// that path_settings joins to them; standard input named by
// --stdin-filename; .editorconfig files that must not be read.
#include "project/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"
#include "project/path_settings.h"
#include "text/formatted_source.h"

namespace {

using kiv_test::Files;
using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

// Runs the kiv command over small trees of files and compares its exit status, its printed text
// and the bytes left on disk. The first test loops over rows of this type; the next three set up
// by hand what a row cannot hold, such as a FIFO, another owner or a folder's mode. The last three
// put two routes to one answer side by side: path_settings and format_source against the command,
// then FolderSettings against the plain settings_for. Within a loop, each case must write its
// .editorconfig before anything looks settings up, since FolderSettings keeps what it read at a
// folder's first file.
struct TreeCase {
  const char *name;
  Files before;
  // When true, a repository is made at the top of the tree before the files of `before` are
  // written.
  bool git;
  std::vector<std::string> args;
  std::string input;
  int status;
  // The first "DIR" in `err` is replaced by the test folder's path, which is not known when the
  // table is written. `out` is compared as it stands.
  std::string out, err;
  Files after;  // the files that must hold these bytes afterwards
};

}  // namespace

TEST_F(KivFmtTree, SettingsAndIgnoreRulesByTree) {
  // `root = true` keeps settings from folders above the test's out of the result. It does not
  // shorten kiv's own climb: read_configs still reads and checks each .editorconfig up to the file
  // system's root, and only the library, reading the copies, stops here.
  const std::string root_final = "root = true\n[*.kiv]\ninsert_final_newline = true\n";
  // Status 0 means done or nothing to do, 1 that --check found a file to change, 2 a failure.
  // kFormatted ends without a line feed, so kFormatted + "\n" in `after` shows that
  // insert_final_newline = true was applied. Where a rule should skip a file, the row often holds
  // a file that differs in one respect: vendor/v.kiv, met in the walk, keeps its bytes, while
  // vendor/named.kiv, under the same ignore = true section but named on the command line, is
  // formatted.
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
      {"insert_final_newline = false: the final line feed goes, as kivfmt does",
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
      {"--exclude: ** spans folders as git's does, from the top to any depth",
       {{"gen/a.kiv", kUnformatted},
        {"d/gen/b.kiv", kUnformatted},
        {"d/x/gen/c.kiv", kUnformatted},
        {"d/x/y/gen/e.kiv", kUnformatted},
        {"d/x/y/gen.kiv", kUnformatted},
        {"d/generated/f.kiv", kUnformatted}},
       false,
       {"fmt", "--check", "--exclude", "**/gen", "."},
       "",
       1,
       "./d/generated/f.kiv\n./d/x/y/gen.kiv\n",
       "",
       {}},
      {"--exclude: ** inside a path, and a/**/b with no folder between",
       {{"src/a/b/old.kiv", kUnformatted},
        {"src/a/x/y/b/old.kiv", kUnformatted},
        {"src/a/b.kiv", kUnformatted},
        {"src/keep/old.kiv", kUnformatted}},
       false,
       {"fmt", "--check", "--exclude", "a/**/b", "--exclude=**/a/*.kiv", "src"},
       "",
       1,
       "src/keep/old.kiv\n",
       "",
       {}},
      {"--force-exclude: named files obey ignore = true, git and --exclude, silently",
       {{".editorconfig", "root = true\n[vendor/**]\nignore = true\n"},
        {".gitignore", "*.skip.kiv\n"},
        {"vendor/v.kiv", kUnformatted},
        {"a.skip.kiv", kUnformatted},
        {"gen/g.kiv", kUnformatted},
        {"old_b.kiv", kUnformatted},
        {"src/a.kiv", kUnformatted}},
       true,
       {"fmt", "--force-exclude", "--exclude", "gen", "--exclude=old_*", "vendor/v.kiv",
        "a.skip.kiv", "gen/g.kiv", "old_b.kiv", "src/a.kiv"},
       "",
       0,
       "",
       "",
       {{"vendor/v.kiv", kUnformatted},
        {"a.skip.kiv", kUnformatted},
        {"gen/g.kiv", kUnformatted},
        {"old_b.kiv", kUnformatted},
        {"src/a.kiv", kFormatted}}},
      {"--force-exclude under --check and --diff: an ignored named file is nothing to do",
       {{".gitignore", "vendor/\n"}, {"vendor/v.kiv", kUnformatted}},
       true,
       {"fmt", "--check", "--diff", "--force-exclude", "vendor/v.kiv"},
       "",
       0,
       "",
       "",
       {{"vendor/v.kiv", kUnformatted}}},
      {"a walk that finds no Kiv file says so, once for each such folder, status 0",
       {{".editorconfig", "root = true\n[vendor/**]\nignore = true\n"},
        {"docs/notes.txt", ""},
        {"vendor/v.kiv", kUnformatted},
        {"src/a.kiv", kFormatted}},
       false,
       {"fmt", "docs", "src", "src", "vendor"},
       "",
       0,
       "",
       "kiv fmt: aucun fichier .kiv trouve dans docs\n"
       "kiv fmt: aucun fichier .kiv trouve dans vendor\n",
       {{"vendor/v.kiv", kUnformatted}}},
      {"a walk that finds no Kiv file says nothing under -q",
       {{"docs/notes.txt", ""}},
       false,
       {"fmt", "--check", "-q", "docs"},
       "",
       0,
       "",
       "",
       {}},
      {"a .editorconfig that cannot be parsed fails its files and leaves them",
       {{".editorconfig", "root = true\n[*.kiv\ninsert_final_newline = true\n"},
        {"a.kiv", kUnformatted}},
       false,
       {"fmt", "a.kiv"},
       "",
       2,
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
      {"--stdin-filename in a folder that --exclude names: the text comes back unchanged",
       {},
       false,
       {"fmt", "--exclude", "gen", "--stdin-filename", "src/gen/x.kiv"},
       kUnformatted,
       0,
       kUnformatted,
       "",
       {}},
      {"--stdin-filename of an excluded file under --check: nothing to do",
       {},
       false,
       {"fmt", "--check", "--exclude", "*.gen.kiv", "--stdin-filename", "a/b.gen.kiv", "-"},
       kUnformatted,
       0,
       "",
       "",
       {}},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // The repository comes first so that a case can then put its own rules in .git/info/exclude.
    if (c.git) init_git();
    make(c.before);
    const auto r = run_kiv(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    std::string err = c.err;
    // The library parses a private copy of each .editorconfig, and parse_copies turns the copy's
    // path back into the original's. Expecting the test folder here therefore also checks that the
    // private folder's name never reaches the user.
    if (const size_t at = err.find("DIR"); at != std::string::npos) err.replace(at, 3, dir_);
    EXPECT_EQ(r.err, err);
    // Only the files listed are looked at, so a row with an empty `after` checks nothing on disk.
    // Rows that expect no change must list the file with its first bytes.
    for (const auto &[name, bytes] : c.after) EXPECT_EQ(read(path(name)), bytes) << name;
  }
}

// Under --force-exclude, rules that cannot be read fail the files they
// govern, once, and no other named file: the next one is looked up anew.
TEST_F(KivFmtTree, ForcedNamedFilesFailOnlyUnderUnreadableRules) {
  make({{"sub/.editorconfig", "[*.kiv\n"}, {"sub/a.kiv", kUnformatted}, {"b.kiv", kUnformatted}});
  const auto r = run_kiv({"fmt", "--force-exclude", "sub/a.kiv", "b.kiv"});
  EXPECT_EQ(r.status, 2);
  // The message names the rules' file alone, with no "sub/a.kiv: " before it. Without
  // --force-exclude, a named file's failure starts with the file's own name, as in the table's row
  // for a .editorconfig that cannot be parsed.
  EXPECT_EQ(r.err, "kiv fmt: " + path("sub/.editorconfig") + ": ligne 1 illisible\n");
  EXPECT_EQ(read(path("sub/a.kiv")), kUnformatted);
  // One file's failure sets the status to 2 but does not stop the run: the file named after it is
  // still formatted.
  EXPECT_EQ(read(path("b.kiv")), kFormatted);
}

// A FIFO that another user planted as .editorconfig in a directory above
// is refused, for files and for standard input, instead of waited on.
TEST_F(KivFmtTree, PlantedEditorconfigIsRefusedNotWaitedOn) {
  make({{"sub/a.kiv", kUnformatted}});
  // The FIFO is refused for its kind, not its owner: read_configs looks at the fault from reading
  // before it asks planted(). The test can therefore make the FIFO itself and needs no root. It
  // sits one folder above a.kiv, so only the climb from sub finds it.
  ASSERT_EQ(mkfifo(path(".editorconfig").c_str(), 0666), 0);
  alarm(30);  // a run that waits on the FIFO fails here, not at the CI timeout
  const std::string refused = dir_ + "/.editorconfig: pas un fichier ordinaire\n";
  // In a walk the failure belongs to the folder's rules, so the message starts with the
  // .editorconfig.
  auto r = run_kiv({"fmt", "sub"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kiv fmt: " + refused);
  r = run_kiv({"fmt", "sub/a.kiv"});  // named: the file's own failure
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kiv fmt: sub/a.kiv: " + refused);
  // No sub/b.kiv exists: the name only says where the climb for settings starts. The empty output
  // expected below matters to an editor that replaces its buffer with what kiv prints, since the
  // text must not come back as if it had been handled.
  r = run_kiv({"fmt", "--stdin-filename", "sub/b.kiv", "-"}, kUnformatted);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv fmt: " + refused);
  // Cancels the one alarm that covers all three runs; left pending, it would end the test program
  // during a later test. The checks above are EXPECTs, which do not return on failure, so this
  // line is reached.
  alarm(0);
  EXPECT_EQ(read(path("sub/a.kiv")), kUnformatted);
}

// In a sticky world-writable folder, a .editorconfig of another user's
// is no settings of root's files: refused, and the files left alone. One
// of root's own there, or another user's in a folder that user may
// write, is read.
TEST_F(KivFmtTree, AnotherUsersEditorconfigInAStickyFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  // planted() needs three things at once: the sticky bit, write permission for others, and an
  // owner who is neither root nor the caller. Each row after the first takes one away: the second
  // has root as owner, 0777 lacks the sticky bit, and 01775 lacks write permission for others.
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
  // Two settings with different effects: a.kiv gains a final line feed when the file is read, and
  // skip.kiv must be left alone.
  const std::string settings = "[*.kiv]\ninsert_final_newline = true\n[skip.kiv]\nignore = true\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    // The files lie one folder below the .editorconfig. What counts is the mode of the folder that
    // holds the .editorconfig, shared, and not that of proj.
    make({{"shared/proj/a.kiv", kUnformatted},
          {"shared/proj/skip.kiv", kUnformatted},
          {"shared/.editorconfig", settings}});
    // chmod sets the mode exactly, whereas a mode given when a folder is created is cut down by
    // the umask, which commonly removes write permission for others.
    ASSERT_EQ(chmod(path("shared").c_str(), c.mode), 0);
    // The owner's number serves as the group too; planted() compares only the user.
    ASSERT_EQ(chown(path("shared/.editorconfig").c_str(), c.owner, c.owner), 0);
    const auto r = run_kiv({"fmt", "shared/proj"});
    if (c.refused) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "kiv fmt: " + path("shared/.editorconfig") +
                           ": fichier d'un autre utilisateur dans un repertoire partage\n");
      EXPECT_EQ(read(path("shared/proj/a.kiv")), kUnformatted);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // The added line feed proves that the .editorconfig was read. A file merely passed over in
      // silence would give status 0 and plain kFormatted.
      EXPECT_EQ(read(path("shared/proj/a.kiv")), kFormatted + "\n");
    }
    // Holds in every row, for two reasons: a refusal leaves the whole folder alone, and a
    // .editorconfig that is read says ignore = true for this name.
    EXPECT_EQ(read(path("shared/proj/skip.kiv")), kUnformatted);
  }
}

// path_settings and format_source, which editors' integrations call, give
// exactly what kiv fmt --stdin-filename prints, setting by setting.
TEST_F(KivFmtTree, LibraryCallsGiveWhatTheCommandPrints) {
  const struct {
    const char *section;
    // Only final_newline and aligned are compared below. For final_newline, nullopt and false
    // differ: nullopt leaves the end of the file as it is, while false removes its final line
    // feed. `unset` must give nullopt, like a missing key.
    FormatSettings want;
  } cases[] = {
      {"", {std::nullopt, false, {}}},
      {"insert_final_newline = true\n", {true, false, {}}},
      {"insert_final_newline = false\n", {false, false, {}}},
      {"kiv_aligned_comments = true\ninsert_final_newline = true\n", {true, true, {}}},
      {"kiv_aligned_comments = true\ninsert_final_newline = unset\n", {std::nullopt, true, {}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section);
    file(".editorconfig", std::string("root = true\n[src/*.kiv]\n") + c.section);
    PathSettings found;
    // Made anew for each case, so that nothing learned from the previous case's .editorconfig can
    // answer for this one.
    IgnoreRules rules({});
    std::vector<IgnoreRules::Error> faults;
    std::string formatted;
    ASSERT_TRUE(path_settings(rules, "src/new.kiv", PathRole::alone, false, &found, &faults));
    EXPECT_FALSE(found.ignored);
    const FormatSettings &settings = found.format;
    EXPECT_EQ(settings.final_newline, c.want.final_newline);
    EXPECT_EQ(settings.aligned, c.want.aligned);
    std::string crlf_formatted;
    // The result becomes one of the sources below, to put text that has already been through the
    // formatter to --check as well.
    ASSERT_EQ(format_source(kUnformattedCrlf, settings, &crlf_formatted), 0);
    // Carriage returns that end no line, and lines that end without one,
    // beside CR LF line ends.
    const std::string mixed = "sub a\r\n  x = 1\r\r\nif y then\n z\r = 2\r\n  endif\r\nendsub";
    // The empty string is here because it must stay empty even under insert_final_newline = true.
    for (const std::string &source :
         {kComments, kUnformattedCrlf, crlf_formatted, mixed, std::string()}) {
      ASSERT_EQ(format_source(source, settings, &formatted), 0);
      const auto r = run_kiv({"fmt", "--stdin-filename", "src/new.kiv", "-"}, source);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, formatted);
      // --check compares with the bytes read, carriage returns included.
      const auto check =
          run_kiv({"fmt", "--stdin-filename", "src/new.kiv", "--check", "-"}, source);
      // The expected status comes from the library's own result, so the command and format_source
      // must agree on whether this source needs a change.
      EXPECT_EQ(check.status, formatted == source ? 0 : 1);
    }
  }
}

// One FolderSettings asked about every file of a folder, in turn, gives
// what settings_for gives each alone: files whose names a section tells
// apart never share a lookup.
TEST_F(KivFmtTree, FolderSettingsGiveEachFileItsOwn) {
  // In the first three, section_ends accepts every section name, so files may share lookups:
  // "[*b.kiv]" gives the end "b.kiv", and "[*]" an empty end that every name has. The last three
  // each hold a section it turns down, "[a*.kiv]", "[{a,b}.kiv]" and "[*.kiv] ; near", so each
  // file asks the library.
  const char *configs[] = {
      "root = true\n[*.kiv]\ninsert_final_newline = true\n[*b.kiv]\nkiv_aligned_comments = true\n",
      "root = true\n[*.KIV]\ninsert_final_newline = false\n[**x.kiv]\nignore = true\n",
      "\xEF\xBB\xBFroot = true\n[*]\ninsert_final_newline = true\n  [*_b.kiv]  \nignore = TRUE\n",
      "\xEF\xBB\xBF[*b.kiv]\nkiv_aligned_comments = true\n[a*.kiv]\nignore = true\n",
      "root = true\n[{a,b}.kiv]\ninsert_final_newline = true\n[sub/*.kiv]\nignore = true\n",
      "root = true\n[*.kiv] ; near\ninsert_final_newline = false\n[b?.kiv]\nignore = true\n",
  };
  // Under the first config, b.kiv, ab.kiv, x_b.kiv and "a b.kiv" match the same ends and share one
  // lookup, while a.kiv does not end in "b.kiv" and gets another. A.KIV and c.Kiv match ".kiv"
  // only when letter case is ignored, which makes a third. The name with a tab fails plain_name
  // and goes straight to the plain settings_for.
  const char *names[] = {"a.kiv",  "b.kiv",  "ab.kiv", "x_b.kiv", "ax.kiv",    "A.KIV",
                         "b1.kiv", "bx.kiv", "c.Kiv",  "a b.kiv", "tab\tb.kiv"};
  for (const char *config : configs) {
    SCOPED_TRACE(config);
    clear();
    // Applies only under the fourth config, the one without `root = true`. For the others the file
    // is still read and its section's end still joins the key, but the library stops at p.
    file(".editorconfig", "[*.kiv]\nkiv_aligned_comments = true\n");
    std::filesystem::create_directories(path("p/sub"));
    file("p/.editorconfig", config);
    // One for each config: a folder's files are read once and kept, so an older object would
    // answer from the previous .editorconfig.
    FolderSettings folders;
    // The key is the text before the file name, so "p/" and "p/./" are kept as two entries though
    // both normalize to the same folder. The relative and absolute spellings of p/sub must agree
    // in the same way.
    for (const std::string &folder :
         std::vector<std::string>{"p/", "p/sub/", path("p/sub") + "/", "p/./"}) {
      for (const char *name : names) {
        SCOPED_TRACE(folder + name);
        PathSettings alone, shared;
        std::string config_alone, reason_alone, config_shared, reason_shared;
        const bool read_alone = settings_for(folder + name, &alone, &config_alone, &reason_alone);
        ASSERT_EQ(folders.settings_for(folder + name, &shared, &config_shared, &reason_shared),
                  read_alone);
        // Both calls clear the config name at the start and write a reason only on failure, so
        // after a success both strings are empty on both sides.
        EXPECT_EQ(config_shared, config_alone);
        EXPECT_EQ(reason_shared, reason_alone);
        EXPECT_EQ(shared.format.final_newline, alone.format.final_newline);
        EXPECT_EQ(shared.format.aligned, alone.format.aligned);
        EXPECT_EQ(shared.ignored, alone.ignored);
      }
    }
  }
}

// A folder whose .editorconfig cannot be read fails each of its files, as
// settings_for does.
TEST_F(KivFmtTree, FolderSettingsFailEveryFileOfAnUnreadableFolder) {
  // A folder stands where the file should be: the name exists but cannot be read as settings,
  // which must count as a failure and not as an absent file.
  std::filesystem::create_directories(path("p/.editorconfig"));
  FolderSettings folders;
  // The first name makes FolderSettings read the folder and keep the failure; the second is
  // answered from what was kept, and must still give the same file and reason.
  for (const char *name : {"p/a.kiv", "p/b.kiv"}) {
    PathSettings alone, shared;
    std::string config_alone, reason_alone, config_shared, reason_shared;
    ASSERT_FALSE(settings_for(name, &alone, &config_alone, &reason_alone));
    ASSERT_FALSE(folders.settings_for(name, &shared, &config_shared, &reason_shared));
    EXPECT_EQ(config_shared, config_alone);
    EXPECT_EQ(reason_shared, reason_alone);
  }
}
