// Another user's git repository, which kiv fmt neither opens nor reads
// unless the user's own configuration trusts it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

// What a walk of the folder "shared" says of another user's repository.
const std::string kSharedRefused =
    "kiv fmt: shared: depot git d'un autre utilisateur (safe.directory)\n";

}  // namespace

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
