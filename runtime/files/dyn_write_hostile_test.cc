// dynRead and dynWrite against another local user and other programs:
// links planted in shared directories, names planted where backups go,
// rewrites in place that were cut or are under way, and a change made
// while a backup is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_support.h"

using kiv_test::as_nobody;
using kiv_test::Dyn;
using kiv_test::test_env;
namespace fs = std::filesystem;

namespace {

constexpr const char *kMark = "user.kiv.rewrite";

class DynWriteHostile : public kiv_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    chmod(dir_.c_str(), 0755);  // other users reach the cases below it
    // Backups that go to the state directory stay in the test's folder.
    fs::create_directory(path("state"));
    setenv("XDG_STATE_HOME", path("state").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    FilesTest::TearDown();
  }
};

// The name of the backup of the file at `p` beside it: device, inode and
// creation time, as dynWrite documents.
std::string backup_name(const std::string &p) {
  struct stat st;
  struct statx sx;
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx), 0);
  std::string id = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-";
  id += (sx.stx_mask & STATX_BTIME) ? std::to_string(sx.stx_btime.tv_sec) + "." +
                                          std::to_string(sx.stx_btime.tv_nsec)
                                    : "0";
  return ".kiv-backup-" + id;
}

// dynRead of `p` through a fresh environment: 0, or errno.
int read_error(const std::string &p) {
  Dyn d;
  errno = 0;
  return dynRead(test_env(), d.get(), p.c_str()) == 0 ? 0 : errno;
}

// dynWrite of `bytes` to `p` through a fresh environment: 0, or errno.
int write_error(const std::string &p, const std::string &bytes) {
  struct env e;
  init_env(&e);
  Dyn d(bytes);
  errno = 0;
  return dynWrite(&e, d.get(), p.c_str()) == 0 ? 0 : errno;
}

// Turns the kernel's protection of links in sticky world-writable
// directories on; false when it is off and cannot be turned on.
bool protect_symlinks() {
  std::ifstream in("/proc/sys/fs/protected_symlinks");
  int on = 0;
  if ((in >> on) && on != 0) return true;
  std::ofstream out("/proc/sys/fs/protected_symlinks");
  out << 1;
  out.flush();
  return out.good();
}

}  // namespace

// A link another user planted in a sticky world-writable directory, to a
// file only root may read: root's write through it is refused as the
// kernel refuses to follow it, and the file behind it keeps every byte.
TEST_F(DynWriteHostile, FollowsLinksOnlyWhereTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  if (!protect_symlinks())
    GTEST_SKIP() << "fs.protected_symlinks is off and cannot be turned on";
  fs::create_directory(path("private"));
  chmod(path("private").c_str(), 0700);
  const std::string secret = file("private/secret", "root only");
  fs::create_directory(path("shared"));
  chmod(path("shared").c_str(), 01777);
  const std::string planted = path("shared/out.c"), own = path("shared/own.c");
  ASSERT_EQ(as_nobody([&] { return symlink(secret.c_str(), planted.c_str()) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(write_error(planted, "overwritten"), EACCES);
  EXPECT_EQ(read(secret), "root only");
  // A link of root's own there is followed, as the kernel would.
  fs::create_symlink(secret, own);
  EXPECT_EQ(write_error(own, "written"), 0);
  EXPECT_EQ(read(secret), "written");
  EXPECT_TRUE(fs::is_symlink(own));
}

// Names another user planted where a backup would go are no backups of
// the writer's: they neither stop the write nor receive its bytes, and
// the file they point at is never touched.
TEST_F(DynWriteHostile, PlantedBackupNamesAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  const std::string secret = file("secret", "root only");
  chmod(secret.c_str(), 0600);
  struct Case {
    const char *what;
    mode_t dir_mode;
    const char *planted;  // "file", "link" to the secret, or "hardlink" of it (root's)
  };
  const std::vector<Case> cases = {
      {"nobody's file in a sticky directory", 01777, "file"},
      {"nobody's link in a sticky directory", 01777, "link"},
      {"nobody's file in a shared directory", 0777, "file"},
      {"nobody's link in a shared directory", 0777, "link"},
      {"a second link of another file", 0755, "hardlink"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string dir = path("d" + std::to_string(n++));
    fs::create_directory(dir);
    chmod(dir.c_str(), c.dir_mode);
    const std::string p = dir + "/f.kiv";
    std::ofstream(p) << "old bytes";
    fs::create_hard_link(p, dir + "/g.kiv");  // several links: rewritten in place
    const std::string backup = dir + "/" + backup_name(p);
    const std::string planted(c.planted);
    if (planted == "hardlink") {
      fs::create_hard_link(secret, backup);
    } else {
      ASSERT_EQ(as_nobody([&] {
                  if (planted == "link") return symlink(secret.c_str(), backup.c_str()) == 0 ? 0 : 1;
                  return creat(backup.c_str(), 0666) >= 0 ? 0 : 1;
                }),
                0)
          << c.what;
    }
    for (const char *bytes : {"new bytes", "newer bytes"}) {
      EXPECT_EQ(write_error(p, bytes), 0) << c.what;
      EXPECT_EQ(read(dir + "/g.kiv"), bytes) << c.what;
      EXPECT_EQ(read_error(p), 0) << c.what;
    }
    EXPECT_EQ(read(secret), "root only") << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(backup))) << c.what << ": the planted name stays";
    fs::remove(backup);
  }
}

// A rewrite in place that was cut leaves the file marked: through every
// name, in every directory, reads and writes are refused and the backup is
// named. A rewrite under way (its backup locked) is told apart; a backup
// without a mark is stale, and the next write replaces it.
TEST_F(DynWriteHostile, ACutRewriteIsFoundThroughEveryName) {
  fs::create_directory(path("a"));
  fs::create_directory(path("b"));
  const std::string p = file("a/f.kiv", "maybe torn"), link = path("b/g.kiv");
  fs::create_hard_link(p, link);
  const std::string backup = path("a/" + backup_name(p));
  file("a/" + backup_name(p), "old bytes");
  if (setxattr(p.c_str(), kMark, backup.data(), backup.size(), 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes: " << std::strerror(errno);

  for (const std::string &name : {p, link}) {
    EXPECT_EQ(read_error(name), EEXIST) << name;
    EXPECT_EQ(write_error(name, "new"), EEXIST) << name;
    Dyn where;
    ASSERT_EQ(dynBackupOf(test_env(), name.c_str(), where.get()), 0) << name;
    EXPECT_EQ(where.str(), backup);
  }
  {
    // Another process is rewriting the file right now.
    const int held = open(backup.c_str(), O_RDONLY);
    struct flock l {};
    l.l_type = F_RDLCK;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &l), 0);
    for (const std::string &name : {p, link}) {
      EXPECT_EQ(read_error(name), ESTALE) << name;
      EXPECT_EQ(write_error(name, "new"), ESTALE) << name;
    }
    close(held);
  }
  EXPECT_EQ(read(p), "maybe torn");
  EXPECT_EQ(read(backup), "old bytes");

  // The person has looked and taken the mark off: the backup is stale.
  ASSERT_EQ(removexattr(p.c_str(), kMark), 0);
  Dyn none;
  EXPECT_EQ(dynBackupOf(test_env(), p.c_str(), none.get()), 1);
  EXPECT_EQ(read_error(link), 0);
  EXPECT_EQ(write_error(p, "new"), 0);
  EXPECT_EQ(read(link), "new");
  EXPECT_EQ(getxattr(p.c_str(), kMark, nullptr, 0), -1);
  EXPECT_FALSE(fs::exists(backup));
}

// A line another program appends while the backup is being written is
// seen before the overwrite: the write is refused and the line stays. The
// writer is stopped, by tracing it, just as its backup takes its name.
TEST_F(DynWriteHostile, AChangeMadeWhileTheBackupIsWrittenIsKept) {
  const std::string p = file("f.kiv", "their line\n");
  fs::create_hard_link(p, path("g.kiv"));  // several links: rewritten in place
  const pid_t pid = fork();
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    struct env e;
    init_env(&e);
    Dyn source, result("formatted\n");
    if (dynRead(&e, source.get(), p.c_str()) != 0) _exit(3);
    if (dynWrite(&e, result.get(), p.c_str()) == 0) _exit(0);
    _exit(errno == ESTALE ? 1 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (!WIFSTOPPED(status)) GTEST_SKIP() << "tracing is not allowed here";
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool appended = false;
  for (;;) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80) || appended) continue;
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
        info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_linkat) {
      std::ofstream(p, std::ios::app) << "appended meanwhile\n";
      appended = true;
    }
  }
  ASSERT_TRUE(appended) << "the backup never took a name";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the write was not refused with ESTALE";
  EXPECT_EQ(read(path("g.kiv")), "their line\nappended meanwhile\n");
  EXPECT_EQ(read_error(p), 0) << "a refused write leaves no mark";
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f.kiv", "g.kiv", "state"}));
}

// A file read and written by directory and name: a link put in its place
// after the read is never followed, and another file put there is not
// written.
TEST_F(DynWriteHostile, ByDirectoryAndNameOnlyTheFileRead) {
  const std::string secret = file("secret", "not this one");
  fs::create_directory(path("tree"));
  const int dir = open(path("tree").c_str(), O_PATH | O_DIRECTORY);
  struct Case {
    const char *what;
    void (*swap)(const std::string &p, const std::string &secret);
    int error;
  };
  const std::vector<Case> cases = {
      {"a link in its place",
       [](const std::string &p, const std::string &s) {
         fs::remove(p);
         fs::create_symlink(s, p);
       },
       ELOOP},
      {"another file in its place",
       [](const std::string &p, const std::string &) {
         fs::remove(p);
         std::ofstream(p) << "another file";
       },
       ESTALE},
  };
  for (const Case &c : cases) {
    const std::string p = file("tree/f.kiv", "old");
    Dyn source, result("new");
    ASSERT_EQ(dynReadAt(test_env(), source.get(), dir, "f.kiv"), 0) << c.what;
    EXPECT_EQ(source.str(), "old");
    c.swap(p, secret);
    errno = 0;
    EXPECT_EQ(dynWriteAt(test_env(), result.get(), dir, "f.kiv"), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    EXPECT_EQ(read(secret), "not this one") << c.what;
    fs::remove(p);
  }
  Dyn d;
  fs::create_symlink(secret, path("tree/link.kiv"));
  EXPECT_EQ(dynReadAt(test_env(), d.get(), dir, "link.kiv"), -1);
  EXPECT_EQ(errno, ELOOP);
  for (const char *bad : {"../secret", ".", ".."}) {
    EXPECT_EQ(dynReadAt(test_env(), d.get(), dir, bad), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  // The usual case: written back, and created where missing.
  file("tree/f.kiv", "old");
  Dyn result("new");
  ASSERT_EQ(dynReadAt(test_env(), d.get(), dir, "f.kiv"), 0);
  EXPECT_EQ(dynWriteAt(test_env(), result.get(), dir, "f.kiv"), 0);
  EXPECT_EQ(dynWriteAt(test_env(), result.get(), dir, "made.kiv"), 0);
  EXPECT_EQ(read(path("tree/f.kiv")), "new");
  EXPECT_EQ(read(path("tree/made.kiv")), "new");
  close(dir);
}

// A file read as its directory's listing found it: only while the name
// holds that file and it is no larger than the host takes, and remembered
// under the same key as a read by directory and name, so that a file put
// in its place after the read is not written.
TEST_F(DynWriteHostile, ReadOfAFoundFileTakesOnlyTheFileFound) {
  const std::string secret = file("secret", "not this one");
  fs::create_directory(path("tree"));
  const int dir = open(path("tree").c_str(), O_PATH | O_DIRECTORY);
  struct stat dir_st, st;
  ASSERT_EQ(fstat(dir, &dir_st), 0);
  const auto found = [&](const std::string &name, int64_t max_size) {
    struct stat f;
    EXPECT_EQ(fstatat(dir, name.c_str(), &f, AT_SYMLINK_NOFOLLOW), 0) << name;
    return dynFound{dir_st.st_dev, dir_st.st_ino, f.st_dev, f.st_ino, max_size};
  };
  const std::string p = file("tree/f.kiv", "old");
  const dynFound seen = found("f.kiv", 3);
  Dyn d("kept");
  ASSERT_EQ(dynReadFound(test_env(), d.get(), dir, "f.kiv", &seen, &st), 0);
  EXPECT_EQ(d.str(), "old");
  EXPECT_EQ(st.st_ino, seen.ino);
  EXPECT_EQ(st.st_size, 3);
  // Made before the old one goes, so that it cannot take its inode.
  fs::rename(file("tree/g.kiv", "another file"), p);
  Dyn result("new");
  EXPECT_EQ(dynWriteAt(test_env(), result.get(), dir, "f.kiv"), -1);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(read(p), "another file");

  fs::create_symlink(secret, path("tree/link.kiv"));
  const dynFound bigger = found("f.kiv", 11);
  const struct {
    const char *name;
    dynFound found;
    int error;
  } refused[] = {
      {"f.kiv", seen, ESTALE},  // another file since the listing
      {"f.kiv", bigger, EFBIG},    {"link.kiv", found("f.kiv", 100), ELOOP},
      {"../secret", seen, EINVAL}, {"..", seen, EINVAL},
  };
  for (const auto &c : refused) {
    Dyn kept("kept");
    errno = 0;
    EXPECT_EQ(dynReadFound(test_env(), kept.get(), dir, c.name, &c.found, nullptr), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(kept.str(), "kept") << c.name;
  }
  close(dir);
}
