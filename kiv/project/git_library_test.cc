// libgit2, loaded only where a walk meets a repository: a run that meets
// none works without it, and one that needs it and cannot load it says so
// and leaves the repository's files alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fmt_fixtures.h"
#include "project/git_calls.h"
#include "project/git_library.h"
#include "test_files.h"

namespace {

using kiv_test::KivFmtTree;

constexpr char kCannotLoad[] = "libgit2 ne peut etre chargee : ";

}  // namespace

TEST(GitLibrary, LoadsOnceForTheProcessAndNamesWhatIsMissing) {
  const GitLibrary first, second;
  ASSERT_NE(first.calls(), nullptr) << first.reason();
  EXPECT_EQ(second.calls(), first.calls());
  std::string reason;
  EXPECT_EQ(load_git_calls("libgit2-absent.so.0", &reason), nullptr);
  EXPECT_EQ(reason.rfind(kCannotLoad, 0), 0u) << reason;
  EXPECT_NE(reason.find("libgit2-absent.so.0"), std::string::npos) << reason;
}

// The program itself, with a library that cannot be loaded found first on
// the loader's path: outside any repository it formats as ever, inside
// one it stops with status 2 and formats nothing there.
TEST_F(KivFmtTree, WithoutLibgit2OnlyARepositoryIsRefused) {
  make({{"plain/a.kiv", kUnformatted},
        {"repo/b.kiv", kUnformatted},
        {"lib/" KIV_LIBGIT2_SONAME, "no library\n"}});
  init_git("repo");
  const char *kept = getenv("LD_LIBRARY_PATH");
  const std::string saved = kept != nullptr ? kept : "";
  setenv("LD_LIBRARY_PATH", path("lib").c_str(), 1);
  const int plain =
      kiv_test::run_program(KIV_PROGRAM, {"kiv", "fmt", path("plain")}, 1, path("plain.err"));
  const int repo =
      kiv_test::run_program(KIV_PROGRAM, {"kiv", "fmt", path("repo")}, 1, path("repo.err"));
  kept != nullptr ? setenv("LD_LIBRARY_PATH", saved.c_str(), 1) : unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(plain, 0) << read(path("plain.err"));
  EXPECT_EQ(read(path("plain.err")), "");
  EXPECT_EQ(read(path("plain/a.kiv")), kFormatted);
  EXPECT_EQ(repo, 2);
  const std::string said = read(path("repo.err"));
  EXPECT_EQ(said.rfind("kiv fmt: " + path("repo") + ": " + kCannotLoad, 0), 0u) << said;
  EXPECT_NE(said.find(path("lib/" KIV_LIBGIT2_SONAME)), std::string::npos) << said;
  EXPECT_EQ(read(path("repo/b.kiv")), kUnformatted);
}
