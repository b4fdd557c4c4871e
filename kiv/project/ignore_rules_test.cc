// The rules of git's repositories that a walk of kiv fmt reads, and those
// it cannot read.
#include <fcntl.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_file_hook.h"
#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

}  // namespace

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
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("kiv fmt: .: depot git illisible : ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(read(path("a.kiv")), kUnformatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
  }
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
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kiv fmt: " + path(c.refused) + ": pas un fichier ordinaire\n");
    EXPECT_EQ(read(path("a.kiv")) == kUnformatted, !c.top_formatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
  }
}

// Standard input named by --stdin-filename outside any work tree meets no
// repository: libgit2, which under a tight address space could exhaust
// the stack setting its out-of-memory error, is never started. At every
// limit from the least kiv starts in, the text comes back formatted, or a
// message says why with the failure status; never a signal.
TEST_F(KivFmtTree, StandardInputOutsideAnyWorkTreeEndsCleanlyUnderAMemoryLimit) {
  // While kiv reads the settings, libgit2 has not been started: starting
  // it here is its first start.
  file(".editorconfig", "[*.kiv]\n");
  int starts = 0;
  kiv_test::on_config_file_read = [&](const char *) {
    starts = git_libgit2_init();
    git_libgit2_shutdown();
  };
  const auto r = run_kiv({"fmt", "--stdin-filename", path("x.kiv")}, kUnformatted);
  kiv_test::on_config_file_read = nullptr;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFormatted);
  EXPECT_EQ(starts, 1);
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  file("in.kiv", kUnformatted);
  int formatted = 0;
  for (rlim_t kb = 15 << 10; kb <= 20 << 10; kb += 8) {
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(open(path("in.kiv").c_str(), O_RDONLY), 0);
      dup2(open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      const struct rlimit rl = {kb << 10, kb << 10};
      setrlimit(RLIMIT_AS, &rl);
      std::vector<std::string> args{"kiv", "fmt", "--stdin-filename", path("x.kiv")};
      kiv_test::detail::exec_program(KIV_PROGRAM, args);
    }
    const int status = kiv_test::detail::wait_status(pid);
    const std::string out = read(path("out")), err = read(path("err"));
    if (status == 127) continue;  // the loader failed: no code of kiv ran
    SCOPED_TRACE(std::to_string(kb) + " KiB: status " + std::to_string(status) + ", " + err);
    EXPECT_TRUE((status == 0 && out == kFormatted && err.empty()) ||
                (status == 2 && out.empty() && err.rfind("kiv", 0) == 0 && err.back() == '\n'));
    formatted += status == 0;
  }
  EXPECT_GT(formatted, 0);
}
