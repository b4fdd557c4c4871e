// Files that a cut rewrite in place left torn, and files that another
// program is rewriting, as kiv fmt refuses them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmt;
using kiv_test::run_kiv;

}  // namespace

// A file that a cut rewrite in place may have left torn carries a mark:
// every mode refuses it, through any of its names, and names the backup,
// even where its torn text would look formatted. One that another program
// is rewriting right now is reported as such, not as a cut rewrite.
TEST_F(KivFmt, ATornFileIsRefusedInEveryMode) {
  std::filesystem::create_directory(path("other"));
  const std::string stuck = file("stuck.kiv", kFormatted), link = path("other/link.kiv");
  std::filesystem::create_hard_link(stuck, link);
  const std::string backup = file(".kiv-backup-of-stuck", "old");
  if (setxattr(stuck.c_str(), "user.kiv.rewrite", backup.data(), backup.size(), 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes";
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"fmt"}, {"fmt", "--check"}, {"fmt", "--diff"}}) {
    for (const std::string &target : {stuck, link, path("other")}) {
      std::vector<std::string> call = args;
      call.push_back(target);
      const auto r = run_kiv(call);
      const std::string shown = target == path("other") ? link : target;
      EXPECT_EQ(r.status, 2) << args.back() << " " << target;
      EXPECT_EQ(r.out, "") << args.back() << " " << target;
      EXPECT_EQ(r.err, "kiv fmt: " + shown +
                           ": copie de secours d'une mise a jour interrompue : '" + backup + "'\n")
          << args.back() << " " << target;
    }
  }
  const int held = open(backup.c_str(), O_RDONLY);
  struct flock l {};
  l.l_type = F_RDLCK;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &l), 0);
  const auto busy = run_kiv({"fmt", "--check", link});
  EXPECT_EQ(busy.status, 2);
  EXPECT_EQ(busy.err,
            "kiv fmt: " + link + ": modifie par un autre programme pendant le formatage\n");
  close(held);
  EXPECT_EQ(read(stuck), kFormatted);
}
