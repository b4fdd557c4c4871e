// dynWrite against the file system's rules and other programs: rights,
// owners and extended attributes kept, changes made by others kept, long
// names and deep paths.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_support.h"

using kiv_test::as_nobody;
using kiv_test::Dyn;
using kiv_test::test_env;
namespace fs = std::filesystem;

namespace {

using kiv_test::kNobody;
using kiv_test::kNogroup;
constexpr gid_t kDaemon = 1;

class DynWriteSafety : public kiv_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    chmod(dir_.c_str(), 0755);  // other users reach the cases below it
  }
  static struct stat stat_of(const std::string &p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  static std::string xattr(const std::string &p, const char *name) {
    char buf[256];
    ssize_t n = getxattr(p.c_str(), name, buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }
};

// dynWrite of `bytes` to `p` through a fresh environment; the result, and
// errno when it failed.
std::pair<int, int> write_file(const std::string &p, const std::string &bytes) {
  struct env e;
  init_env(&e);
  Dyn d(bytes);
  errno = 0;
  int r = dynWrite(&e, d.get(), p.c_str());
  return {r, r == 0 ? 0 : errno};
}

// A POSIX ACL as the kernel stores it in system.posix_acl_access.
std::string acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);  // version
  for (const auto &e : entries) {
    put(e[0], 2);  // tag
    put(e[1], 2);  // permissions
    put(e[2], 4);  // id
  }
  return out;
}
constexpr uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 16, kOther = 32, kAnyId = ~0u;

}  // namespace

// Another program changes the file between our read and our write: the
// write is refused and the other program's bytes stay.
TEST_F(DynWriteSafety, RefusesToOverwriteAChangeMadeSinceTheRead) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> change;
    const char *left;  // what the other program left; nullptr: no file
  };
  const std::vector<Case> cases = {
      {"rewritten in place, same size",
       [](const std::string &p) {
         int fd = open(p.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "OTHER", 5, 0), 5);
         close(fd);
       },
       "OTHER bytes"},
      {"grown", [](const std::string &p) { std::ofstream(p, std::ios::app) << "+more"; },
       "their bytes+more"},
      {"replaced by a rename",
       [this](const std::string &p) {
         file("new", "renamed over");
         fs::rename(path("new"), p);
       },
       "renamed over"},
      {"removed", [](const std::string &p) { fs::remove(p); }, nullptr},
  };
  for (const Case &c : cases) {
    const std::string p = file("f.kiv", "their bytes");
    // Times of the past, so that a change within one clock tick shows.
    const timespec past[2] = {{1000000, 0}, {1000000, 0}};
    utimensat(AT_FDCWD, p.c_str(), past, 0);
    Dyn source, result("formatted");
    ASSERT_EQ(dynRead(test_env(), source.get(), p.c_str()), 0);
    c.change(p);
    errno = 0;
    EXPECT_NE(dynWrite(test_env(), result.get(), p.c_str()), 0) << c.what;
    EXPECT_EQ(errno, ESTALE) << c.what;
    if (c.left)
      EXPECT_EQ(read(p), c.left) << c.what;
    else
      EXPECT_FALSE(fs::exists(p)) << c.what;
    EXPECT_EQ(names().size(), c.left ? 1u : 0u) << c.what;
    fs::remove(p);
  }
}

TEST_F(DynWriteSafety, WritesAgainWhatItWroteItselfAndFilesItNeverRead) {
  const std::string p = file("f.kiv", "old");
  Dyn source, first("first"), second("second");
  ASSERT_EQ(dynRead(test_env(), source.get(), p.c_str()), 0);
  ASSERT_EQ(dynWrite(test_env(), first.get(), p.c_str()), 0);
  ASSERT_EQ(dynWrite(test_env(), second.get(), p.c_str()), 0);
  EXPECT_EQ(read(p), "second");
  EXPECT_EQ(write_file(file("other.kiv", "x"), "y").first, 0);
}

// Extended attributes and ACLs travel with the content; nothing the
// directory would give a new file is added.
TEST_F(DynWriteSafety, KeepsExtendedAttributesAndAcls) {
  const std::string p = file("f.kiv", "old");
  if (setxattr(p.c_str(), "user.origin", "kept", 4, 0) != 0)
    GTEST_SKIP() << "this file system takes no user extended attributes: " << std::strerror(errno);
  chmod(p.c_str(), 0640);
  const std::string access = acl({{kUserObj, 6, kAnyId},
                                  {kUser, 6, 1},
                                  {kGroupObj, 4, kAnyId},
                                  {kMask, 6, kAnyId},
                                  {kOther, 0, kAnyId}});
  ASSERT_EQ(setxattr(p.c_str(), "system.posix_acl_access", access.data(), access.size(), 0), 0)
      << std::strerror(errno);
  const struct stat before = stat_of(p);  // the mask shows in the group bits: 0660

  // The directory would give new files an ACL of their own.
  const std::string inherited = acl({{kUserObj, 7, kAnyId},
                                     {kUser, 7, 2},
                                     {kGroupObj, 5, kAnyId},
                                     {kMask, 7, kAnyId},
                                     {kOther, 5, kAnyId}});
  ASSERT_EQ(
      setxattr(dir_.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0), 0);
  const std::string plain = file("plain.kiv", "old");  // made with the inherited ACL...
  ASSERT_EQ(removexattr(plain.c_str(), "system.posix_acl_access"), 0);  // ...which it loses
  chmod(plain.c_str(), 0644);

  ASSERT_EQ(write_file(p, "new").first, 0);
  ASSERT_EQ(write_file(plain, "new").first, 0);
  EXPECT_EQ(read(p), "new");
  EXPECT_EQ(xattr(p, "user.origin"), "kept");
  EXPECT_EQ(xattr(p, "system.posix_acl_access"), access);
  EXPECT_EQ(stat_of(p).st_mode, before.st_mode);
  EXPECT_EQ(xattr(plain, "system.posix_acl_access"), "<none>");
  EXPECT_EQ(stat_of(plain).st_mode & 07777, 0644u);
  EXPECT_EQ(stat_of(p).st_nlink, 1u);
}

// Who may write what, tried as the user nobody on files and directories
// of root's: the file's own rights decide, never its directory's, and the
// file keeps its owner, group and mode.
TEST_F(DynWriteSafety, TheFileRightsDecideAndItsOwnerStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  struct Case {
    const char *what;
    mode_t dir_mode;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool linked;
    bool written;
    mode_t mode_after = 0;  // 0: the mode before
  };
  const std::vector<Case> cases = {
      {"root's 0444 file, open directory", 0777, 0, 0, 0444, false, false},
      {"root's 0644 file, open directory", 0777, 0, 0, 0644, false, false},
      {"root's linked 0644 file, open directory", 0777, 0, 0, 0644, true, false},
      {"root's 0666 file, open directory", 0777, 0, 0, 0666, false, true},
      {"own setgid file, open directory", 0777, kNobody, kNogroup, 02666, false, true},
      // Linux clears the set-group-ID bit when a process outside the group
      // writes the file, and no route can keep it: rights shrink, never grow.
      {"root's setgid file of daemon, open directory", 0777, 0, kDaemon, 02666, false, true, 0666},
      {"root's 0666 file, sticky directory", 01777, 0, 0, 0666, false, true},
      {"own file, read-only directory", 0555, kNobody, kNogroup, 0644, false, true},
      {"own linked file, read-only directory", 0555, kNobody, kNogroup, 0644, true, true},
      {"own file, sticky directory", 01777, kNobody, kNogroup, 0640, false, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string dir = path("d" + std::to_string(n++));
    fs::create_directory(dir);
    const std::string p = dir + "/f.kiv";
    std::ofstream(p) << "old bytes";
    if (c.linked) fs::create_hard_link(p, dir + "/link.kiv");
    ASSERT_EQ(chown(p.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    const struct stat before = stat_of(p);

    const int status = as_nobody([&] { return write_file(p, "new bytes").first == 0 ? 0 : 1; });
    EXPECT_EQ(status, c.written ? 0 : 1) << c.what;
    EXPECT_EQ(read(p), c.written ? "new bytes" : "old bytes") << c.what;
    const struct stat after = stat_of(p);
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.mode_after ? c.mode_after : c.mode) << c.what;
    if (c.linked) {
      EXPECT_EQ(after.st_ino, stat_of(dir + "/link.kiv").st_ino) << c.what;
    }
    // Nothing left beside the file, nor in the folder for backups of a
    // user without a home (nobody's home does not exist). That folder is
    // shared with every test run at the same time as nobody, so only a
    // backup of this very file (named from its device and inode) counts.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
              c.linked ? 2 : 1)
        << c.what;
    const std::string own_backup =
        std::to_string(before.st_dev) + "-" + std::to_string(before.st_ino) + "-";
    std::error_code none;
    for (const auto &entry : fs::directory_iterator("/var/tmp/kiv-65534", none))
      EXPECT_NE(entry.path().filename().string().rfind(own_backup, 0), 0u)
          << c.what << ": " << entry.path();
  }
}

// Names up to the system's limit, and paths whose resolved form is longer
// than any path the system takes in one piece.
TEST_F(DynWriteSafety, LongNamesAndDeepPaths) {
  const std::string longest(255, 'n');
  const std::string p = file(longest, "old");
  EXPECT_EQ(write_file(p, "new").first, 0);
  EXPECT_EQ(read(p), "new");
  fs::create_hard_link(p, path("short"));
  EXPECT_EQ(write_file(p, "newer").first, 0);
  EXPECT_EQ(read(path("short")), "newer");

  // Twenty links, each into a directory with a 240-byte name beside it:
  // the file's real path is over 4,800 bytes long.
  const std::string step(240, 'd');
  int dir = open(dir_.c_str(), O_PATH | O_DIRECTORY);
  std::string from = "l0";
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(mkdirat(dir, step.c_str(), 0755), 0);
    ASSERT_EQ(symlinkat((step + "/l" + std::to_string(i + 1)).c_str(), dir,
                        ("l" + std::to_string(i)).c_str()),
              0);
    int next = openat(dir, step.c_str(), O_PATH | O_DIRECTORY);
    close(dir);
    dir = next;
  }
  int fd = openat(dir, "l20", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(fd, "deep old", 8), 8);
  close(fd);
  const std::string link = path("l0");
  Dyn source, result("deep new");
  ASSERT_EQ(dynRead(test_env(), source.get(), link.c_str()), 0);
  EXPECT_EQ(source.str(), "deep old");
  ASSERT_EQ(dynWrite(test_env(), result.get(), link.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(dynRead(test_env(), source.get(), link.c_str()), 0);
  EXPECT_EQ(source.str(), "deep new");
  struct stat st;
  EXPECT_EQ(fstatat(dir, "l20", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  close(dir);
  EXPECT_TRUE(fs::is_symlink(link));
  // Too deep for the folder's own clean-up, which works with whole paths.
  EXPECT_EQ(std::system(("rm -rf '" + path(step) + "'").c_str()), 0);
}
