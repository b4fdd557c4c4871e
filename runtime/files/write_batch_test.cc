// Batches of writes: each file lands at the commit with every promise of a
// single write, a failure stays with its file, and misuse is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a child process, for limits that must not bind the
// tests; its result, or -1 when it died.
int in_child(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WriteBatch : public kiv_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    init_env(&e_);
  }
  // dynWrite of `bytes` to `p` on the test's environment; errno is 0 unless
  // it failed.
  int32_t write(const std::string &p, const std::string &bytes, struct env *e = nullptr) {
    Dyn d(bytes);
    errno = 0;
    const int32_t r = dynWrite(e != nullptr ? e : &e_, d.get(), p.c_str());
    if (r >= 0) errno = 0;
    return r;
  }
  size_t entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  static ino_t inode(const std::string &p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  }

  struct env e_;
};

}  // namespace

// Staged files keep their old bytes, and nothing shows beside them, until
// the commit; then each is a new file with the old one's metadata. Files
// a new file cannot replace are written at once, as outside a batch.
TEST_F(WriteBatch, StagesReplacementsAndWritesTheOtherRoutesAtOnce) {
  const std::string a = file("a.kiv", "old a"), b = file("b.kiv", "old b");
  chmod(b.c_str(), 0640);
  const bool xattrs = setxattr(b.c_str(), "user.kiv.test", "kept", 4, 0) == 0;
  const std::string linked = file("linked.kiv", "old linked"), missing = path("new.kiv");
  fs::create_hard_link(linked, path("other-name.kiv"));
  const ino_t a_before = inode(a), linked_before = inode(linked);

  ASSERT_EQ(dynBatchBegin(&e_), 0);
  EXPECT_EQ(write(a, "new a"), 1);
  EXPECT_EQ(write(b, "new b"), 1);
  EXPECT_EQ(write(linked, "new linked"), 0) << "several links: rewritten in place at once";
  EXPECT_EQ(write(missing, "created"), 0) << "a missing file is created at once";
  EXPECT_EQ(read(linked), "new linked");
  EXPECT_EQ(read(path("other-name.kiv")), "new linked");
  EXPECT_EQ(read(missing), "created");
  EXPECT_EQ(read(a), "old a");
  EXPECT_EQ(read(b), "old b");
  EXPECT_EQ(entries(), 5u) << "no temporary name before the commit";

  int32_t errors[2] = {-1, -1};
  EXPECT_EQ(dynBatchCommit(&e_, errors, 2), 0);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(errors[1], 0);
  EXPECT_EQ(read(a), "new a");
  EXPECT_EQ(read(b), "new b");
  EXPECT_NE(inode(a), a_before) << "replaced by a new file";
  EXPECT_EQ(inode(linked), linked_before);
  struct stat st {};
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (xattrs) {
    char value[16] = {};
    EXPECT_EQ(getxattr(b.c_str(), "user.kiv.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  EXPECT_EQ(entries(), 5u);
  // The batch is over: a write is single again.
  EXPECT_EQ(write(a, "single"), 0);
  EXPECT_EQ(read(a), "single");
}

// Another program changes one staged file before the commit: that file
// keeps the other program's bytes and is reported, the others land.
TEST_F(WriteBatch, AFileChangedBeforeTheCommitFailsAloneAndKeepsTheChange) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> change;
    const char *left;  // what the other program left; nullptr: no file
  };
  const std::vector<Case> cases = {
      {"appended to", [](const std::string &p) { std::ofstream(p, std::ios::app) << "+theirs"; },
       "old 1+theirs"},
      {"replaced by a rename",
       [this](const std::string &p) {
         file("theirs", "renamed over");
         fs::rename(path("theirs"), p);
       },
       "renamed over"},
      {"removed", [](const std::string &p) { fs::remove(p); }, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
      files.push_back(file("f" + std::to_string(i), "old " + std::to_string(i)));
    // Times of the past, so that a change within one clock tick shows.
    const timespec past[2] = {{1000000, 0}, {1000000, 0}};
    utimensat(AT_FDCWD, files[1].c_str(), past, 0);
    ASSERT_EQ(dynBatchBegin(&e_), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(write(files[i], "new " + std::to_string(i)), 1) << c.what;
    c.change(files[1]);
    int32_t errors[3] = {-1, -1, -1};
    errno = 0;
    EXPECT_EQ(dynBatchCommit(&e_, errors, 3), -1) << c.what;
    EXPECT_EQ(errno, ESTALE) << c.what;
    EXPECT_EQ(errors[0], 0) << c.what;
    EXPECT_EQ(errors[1], ESTALE) << c.what;
    EXPECT_EQ(errors[2], 0) << c.what;
    EXPECT_EQ(read(files[0]), "new 0") << c.what;
    EXPECT_EQ(read(files[2]), "new 2") << c.what;
    if (c.left)
      EXPECT_EQ(read(files[1]), c.left) << c.what;
    else
      EXPECT_FALSE(fs::exists(files[1])) << c.what;
    EXPECT_EQ(entries(), c.left ? 3u : 2u) << c.what << ": nothing left beside the files";
    for (const std::string &f : files) fs::remove(f);
  }
}

// What a batch refuses: a second batch, a commit without one, a second
// write of a staged file through any name, and the refusals of a single
// write, made when the write is staged.
TEST_F(WriteBatch, RefusesMisuseAndKeepsTheChecksOfASingleWrite) {
  EXPECT_EQ(dynBatchCommit(&e_, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  const std::string p = file("f.kiv", "old"), read_first = file("read.kiv", "read");
  fs::create_symlink(p, path("link.kiv"));
  fs::create_directory(path("dir.kiv"));
  Dyn before;
  ASSERT_EQ(dynRead(test_env(), before.get(), read_first.c_str()), 0);
  ASSERT_EQ(dynBatchBegin(test_env()), 0);
  EXPECT_EQ(dynBatchBegin(test_env()), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(write(p, "first", test_env()), 1);
  EXPECT_EQ(write(p, "second", test_env()), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(write(path("link.kiv"), "through a link", test_env()), -1);
  EXPECT_EQ(errno, EBUSY);
  std::ofstream(read_first, std::ios::app) << "+changed";
  EXPECT_EQ(write(read_first, "formatted", test_env()), -1);
  EXPECT_EQ(errno, ESTALE) << "changed since this environment read it";
  EXPECT_EQ(write(path("dir.kiv"), "x", test_env()), -1);
  EXPECT_EQ(errno, EISDIR);
  // A result array shorter than the batch gets what fits.
  EXPECT_EQ(dynBatchCommit(test_env(), nullptr, 5), 0);
  EXPECT_EQ(read(p), "first");
  EXPECT_EQ(read(read_first), "read+changed");
}

// Each staged write holds descriptors: at the limit of open files a write
// fails alone, its file untouched, and the writes staged before it land.
TEST_F(WriteBatch, TheLimitOfOpenFilesFailsOneWriteNotTheBatch) {
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) files.push_back(file("f" + std::to_string(i), "old"));
  const int status = in_child([&]() {
    struct env e;
    init_env(&e);
    const rlimit low = {24, 24};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0 || dynBatchBegin(&e) != 0) return 90;
    int staged = 0, refused = 0;
    for (const std::string &f : files) {
      const int32_t r = write(f, "new", &e);
      if (r == 1)
        ++staged;
      else if (r == -1 && (errno == EMFILE || errno == ENFILE))
        ++refused;
      else
        return 91;
    }
    std::vector<int32_t> errors(static_cast<size_t>(staged), -1);
    if (staged == 0 || refused == 0 || dynBatchCommit(&e, errors.data(), staged) != 0) return 92;
    for (int32_t error : errors)
      if (error != 0) return 93;
    return 0;
  });
  ASSERT_EQ(status, 0);
  int landed = 0;
  for (const std::string &f : files) {
    const std::string now = read(f);
    EXPECT_TRUE(now == "old" || now == "new") << f;
    landed += now == "new";
  }
  EXPECT_GT(landed, 0);
  EXPECT_LT(landed, 40);
  EXPECT_EQ(entries(), 40u);
}

// A staged new file is locked by its writer until the commit: a later
// lookup tells it from one that a killed writer left (unlocked), through
// any other open file description, as another process would have.
TEST_F(WriteBatch, AStagedNewFileIsLockedByItsWriter) {
  const std::string a = file("a.kiv", "old a");
  ASSERT_EQ(dynBatchBegin(&e_), 0);
  ASSERT_EQ(write(a, "new a"), 1);
  int held = 0;
  std::error_code err;
  for (const auto &fd : fs::directory_iterator("/proc/self/fd", err)) {
    const std::string to = fs::read_symlink(fd.path(), err).string();
    if (to.rfind(dir_ + "/", 0) != 0 || to.find("(deleted)") == std::string::npos) continue;
    const int other = open(fd.path().c_str(), O_RDONLY | O_CLOEXEC);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_OFD_GETLK, &l), 0);
    held += l.l_type == F_WRLCK;
    close(other);
  }
  EXPECT_EQ(held, 1);
  ASSERT_EQ(dynBatchCommit(&e_, nullptr, 0), 0);
  EXPECT_EQ(read(a), "new a");
}
