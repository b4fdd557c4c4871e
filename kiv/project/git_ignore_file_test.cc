// Git's ignore rules as kiv reads them, against git itself: random trees
// of folders, files and ignore files, and the cases where libgit2 and git
// part ways.
#include "project/git_ignore_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

// Both methods judge the same tree on disk and give paths relative to its root, such as d/a.kiv,
// so their sets can be compared directly.
class GitIgnoreAgainstGit : public KivFmtTree {
 protected:
  // The files of the tree that git leaves untracked and not ignored.
  std::set<std::string> git_keeps() const {
    std::set<std::string> kept;
    FILE *git = popen(("git -C '" + dir_ + "' ls-files --others --exclude-standard").c_str(), "r");
    EXPECT_NE(git, nullptr);
    char line[4096];
    while (git != nullptr && fgets(line, sizeof line, git) != nullptr) {
      std::string name = line;
      name.pop_back();
      // git lists the untracked .gitignore files too, which are nothing for kiv to format, so only
      // .kiv names are compared.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kiv") == 0) kept.insert(name);
    }
    // Without this check a git that failed could pass for one that keeps no files.
    EXPECT_EQ(git != nullptr ? pclose(git) : -1, 0);
    return kept;
  }
  // The files that a walk of kiv fmt --check of the tree reports, all of
  // them unformatted: those it does not skip.
  std::set<std::string> kiv_keeps() const {
    const auto r = run_kiv({"fmt", "--check", "."});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    std::set<std::string> kept;
    std::istringstream lines(r.out);
    for (std::string name; std::getline(lines, name);) kept.insert(name.substr(2));  // "./"
    return kept;
  }
};

// A pattern of pieces that ignore files hold, in their tricky places.
std::string random_pattern(std::mt19937 &random) {
  static const char *const kPieces[] = {"*",        "**",       "d",    "e*",    "?.kiv",
                                        "[ab].kiv", "*.kiv",    "d*",   "a.kiv", "[!a]*",
                                        "\\d",      "**/a.kiv", "b.ki?"};
  std::string pattern;
  // The '!' has to come before the '/', as git takes it for a negation only at the very start:
  // "!/d".
  if (random() % 4 == 0) pattern += '!';
  if (random() % 4 == 0) pattern += '/';
  const int pieces = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < pieces; ++i)
    pattern += (i > 0 ? "/" : "") + std::string(kPieces[random() % std::size(kPieces)]);
  if (random() % 5 == 0) pattern += '/';
  // git drops trailing spaces that no backslash protects, so these must not change what the
  // pattern matches.
  if (random() % 8 == 0) pattern += "  ";
  return pattern;
}

}  // namespace

TEST_F(GitIgnoreAgainstGit, RandomTreesAreIgnoredAsGitIgnoresThem) {
  // The fixed seed brings a failing tree back on the next run of the same build.
  std::mt19937 random(20240611);
  static const char *const kFolders[] = {"", "d/", "e/", "d/d/", "d/e/", "e/d/", "de/", "d/e/d/"};
  static const char *const kFiles[] = {"a.kiv", "b.kiv", "ab.kiv", "A.kiv", "d.kiv"};
  for (int tree = 0; tree < 150; ++tree) {
    clear();
    init_git();
    kiv_test::Files files;
    // Each of the 40 paths is present about two times in three, and always unformatted, so that
    // kiv reports every file it does not skip.
    for (const char *folder : kFolders)
      for (const char *name : kFiles)
        if (random() % 3 != 0) files[std::string(folder) + name] = kUnformatted;
    std::string described;
    for (const char *folder : kFolders) {
      if (random() % 2 != 0) continue;
      std::string rules;
      for (int i = 1 + static_cast<int>(random() % 4); i > 0; --i)
        rules += random_pattern(random) + (random() % 6 == 0 ? "\r\n" : "\n");
      files[std::string(folder) + ".gitignore"] = rules;
      described += std::string(folder) + ".gitignore:\n" + rules;
    }
    // kiv asks info/exclude only after the .gitignore files, so a match in one of those wins.
    if (random() % 4 == 0) {
      const std::string rules = random_pattern(random) + "\n";
      files[".git/info/exclude"] = rules;
      described += "info/exclude:\n" + rules;
    }
    make(files);
    SCOPED_TRACE("tree " + std::to_string(tree) + "\n" + described);
    EXPECT_EQ(kiv_keeps(), git_keeps());
  }
}

// Where libgit2 1.5 and git part ways, git's answer is kiv's.
TEST_F(GitIgnoreAgainstGit, NestedNegationsAndFoldersAreGitsAnswers) {
  // In the first three cases sub itself is not ignored, so its .gitignore is read and, being
  // deeper, wins for sub/keep.kiv. In the next two the folder is ignored as a whole, and no
  // negation brings back a file inside it. In the last, ** beside other characters acts as a
  // single *, so foo/a.kiv matches and foobar/x/a.kiv does not.
  const kiv_test::Files cases[] = {
      {{".gitignore", "*.kiv\n"}, {"sub/.gitignore", "!keep.kiv\n"}},
      {{".gitignore", "/sub/*.kiv\n"}, {"sub/.gitignore", "!keep.kiv\n"}},
      {{".gitignore", "sub/**\n"}, {"sub/.gitignore", "!keep.kiv\n"}},
      {{".gitignore", "sub/\n"}, {"sub/.gitignore", "!keep.kiv\n"}},
      {{".gitignore", "deep/\n!deep/keep.kiv\n"}},
      {{".gitignore", "foo**/a.kiv\n"}},
  };
  for (const auto &rules : cases) {
    SCOPED_TRACE(rules.begin()->second);
    clear();
    init_git();
    make(rules);
    make({{"a.kiv", kUnformatted},
          {"sub/keep.kiv", kUnformatted},
          {"sub/other.kiv", kUnformatted},
          {"sub/deep/keep.kiv", kUnformatted},
          {"deep/keep.kiv", kUnformatted},
          {"foo/a.kiv", kUnformatted},
          {"foobar/x/a.kiv", kUnformatted}});
    EXPECT_EQ(kiv_keeps(), git_keeps());
  }
}

// The matcher itself on git's own trickier cases of wildcards.
TEST(GitWildmatch, MatchesAsGit) {
  // With pathname set, * and brackets stop at a slash, and ** crosses one only as a whole path
  // part. With fold_case the text is lowered but bracket members and escaped characters are not,
  // so [A] and \A fail where the range [a-c] takes B.
  const struct {
    const char *pattern, *text;
    bool pathname, fold_case, match;
  } cases[] = {
      {"a/**/b", "a/b", true, false, true},
      {"a/**/b", "a/x/y/b", true, false, true},
      {"a/*/b", "a/x/y/b", true, false, false},
      {"a*b", "a/b", true, false, false},
      {"a*b", "a/b", false, false, true},
      {"**/b", "b", true, false, true},
      {"a**b", "a/x/b", true, false, false},
      {"[[:alpha:]]x", "bx", true, false, true},
      {"[[:bogus:]]x", "bx", true, false, false},
      {"[a-c]", "B", true, true, true},
      {"[A]", "A", true, true, false},
      {"\\A", "a", true, true, false},
      {"[!a]", "/", true, false, false},
      {"[^a]", "b", false, false, true},
      {"a[", "a[", false, false, false},
      {"*.KIV", "x.kiv", false, true, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(git_wildmatch(c.pattern, c.text, c.pathname, c.fold_case), c.match)
        << c.pattern << " " << c.text;
}
