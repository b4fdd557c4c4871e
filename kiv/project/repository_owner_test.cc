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
    EXPECT_EQ(r.status, 2);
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
    EXPECT_EQ(r.status, c.trusted ? 0 : 2);
    EXPECT_EQ(r.err, c.trusted ? "" : kSharedRefused);
    EXPECT_EQ(read(path("shared/a.kiv")), c.trusted ? kFormatted : kUnformatted);
    EXPECT_EQ(read(path("shared/ignored.kiv")), kUnformatted);
  }
}

// The search reads a .git file or a commondir only once its owner is
// trusted, and no more of it than git would (1 MiB): a huge sparse one is
// refused at once, another user's unread.
TEST_F(KivFmtTree, HugeGitLinkFilesAreNotReadWhole) {
  const struct {
    const char *name;
    const char *huge;  // made a sparse file of 3 GiB
    bool another_users;
  } cases[] = {
      {"the user's own .git file", "shared/.git", false},
      {"the user's own commondir", "shared/.git/commondir", false},
      {"another user's .git file", "shared/.git", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    make({{"shared/a.kiv", kUnformatted}});
    if (std::string(c.huge).find("commondir") != std::string::npos) init_git("shared");
    file(c.huge, "gitdir: ");
    ASSERT_EQ(truncate(path(c.huge).c_str(), off_t(3) << 30), 0);
    if (c.another_users && !kiv_test::give_to_another_user(path("shared")))
      GTEST_SKIP() << "needs root and the user nobody";
    const auto r = run_kiv({"fmt", "shared"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.another_users ? kSharedRefused
                                     : "kiv fmt: shared: depot git illisible : " +
                                           std::filesystem::canonical(path(c.huge)).string() +
                                           ": taille de fichier au-dela de la limite\n");
    EXPECT_EQ(read(path("shared/a.kiv")), kUnformatted);
  }
}

// A folder that cannot be read is named as it was given, as outside a
// work tree, not by a .gitignore in it that cannot be looked at.
TEST_F(KivFmtTree, UnreadableFolderInAWorkTreeIsNamedAsOutsideOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  std::string said[2];
  for (const bool git : {false, true}) {
    SCOPED_TRACE(git ? "in a work tree" : "outside any");
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);  // git makes repositories in root's folders only
    clear();
    if (git) init_git();
    make({{"a.kiv", kFormatted}, {"locked/b.kiv", kUnformatted}});
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_))
      ASSERT_EQ(lchown(entry.path().c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    ASSERT_EQ(chown(dir_.c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
    for (const char *given : {".", "locked"}) {
      int err_pipe[2];
      ASSERT_EQ(pipe(err_pipe), 0);
      const int status = kiv_test::as_nobody([&] {
        const auto r = run_kiv({"fmt", given});
        return write(err_pipe[1], r.err.data(), r.err.size()) == ssize_t(r.err.size()) ? r.status
                                                                                       : 99;
      });
      close(err_pipe[1]);
      char bytes[4096];
      const ssize_t n = ::read(err_pipe[0], bytes, sizeof bytes);
      close(err_pipe[0]);
      const std::string err(bytes, n > 0 ? size_t(n) : 0);
      EXPECT_EQ(status, 2) << given;
      EXPECT_EQ(err, std::string("kiv fmt: ") + (given[0] == '.' ? "./locked" : "locked") +
                         ": permission refusee\n");
      said[git] += err;
    }
    ASSERT_EQ(chmod(path("locked").c_str(), 0700), 0);
    EXPECT_EQ(read(path("locked/b.kiv")), kUnformatted);
  }
  EXPECT_EQ(said[1], said[0]);
}
