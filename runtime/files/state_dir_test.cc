// The state directory, as every read sees it: a backup under way there
// refuses the file (ESTALE). What a read looked up is kept for the next
// ones, and given again only while nothing it rests on has changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class StateDir : public kiv_test::FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    for (const char *name : {"XDG_STATE_HOME", "HOME"})
      if (const char *v = std::getenv(name)) saved_.emplace_back(name, v);
    fs::create_directories(path("home"));
    setenv("HOME", path("home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    text_ = file("f.kiv", "text");
  }
  void TearDown() override {
    if (held_ >= 0) close(held_);
    unsetenv("XDG_STATE_HOME");
    for (const auto &[name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    FilesTest::TearDown();
  }
  // Makes `dir` (mode 0700) and in it the backup of f.kiv that a rewrite
  // under way holds locked.
  void backup_under_way_in(const std::string &dir) {
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    struct statx sx {};
    statx(AT_FDCWD, text_.c_str(), 0, STATX_BTIME | STATX_INO, &sx);
    std::string id = std::to_string(makedev(sx.stx_dev_major, sx.stx_dev_minor)) + "-" +
                     std::to_string(sx.stx_ino) + "-";
    id += (sx.stx_mask & STATX_BTIME)
              ? std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec)
              : "0";
    if (held_ >= 0) close(held_);
    held_ = open((dir + "/" + id).c_str(), O_RDWR | O_CREAT, 0600);
    struct flock l {};
    l.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(held_, F_OFD_SETLK, &l), 0);
  }
  // 0 when f.kiv reads, else errno.
  int read_error() {
    kiv_test::Dyn d;
    return dynRead(kiv_test::test_env(), d.get(), text_.c_str()) == 0 ? 0 : errno;
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  std::string text_;
  int held_ = -1;
};

}  // namespace

TEST_F(StateDir, LaterReadsSeeWhatChanged) {
  if (fs::exists("/var/tmp/kiv-" + std::to_string(geteuid())))
    GTEST_SKIP() << "/var/tmp/kiv-UID answers for a home without a state directory";
  const std::string state = path("home/.local/state/kiv");
  EXPECT_EQ(read_error(), 0);
  // Made by another process after a read that found no state directory.
  backup_under_way_in(state);
  EXPECT_EQ(read_error(), ESTALE);
  EXPECT_EQ(read_error(), ESTALE);
  // Opened to other users, it is not taken until it is closed again.
  chmod(state.c_str(), 0777);
  EXPECT_EQ(read_error(), 0);
  chmod(state.c_str(), 0700);
  EXPECT_EQ(read_error(), ESTALE);
  // Swapped for another folder: the new one.
  fs::rename(state, path("home/.local/state/was"));
  fs::create_directory(state);
  chmod(state.c_str(), 0700);
  EXPECT_EQ(read_error(), 0);
  fs::remove(state);
  fs::rename(path("home/.local/state/was"), state);
  EXPECT_EQ(read_error(), ESTALE);
  // A place tried first appears, then goes with its variable.
  fs::create_directories(path("xdg/kiv"));
  chmod(path("xdg/kiv").c_str(), 0700);
  setenv("XDG_STATE_HOME", path("xdg").c_str(), 1);
  EXPECT_EQ(read_error(), 0);
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(read_error(), ESTALE);
  // Given to another user, the home is not the caller's.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path("home").c_str(), 12345, 12345), 0);
    EXPECT_EQ(read_error(), 0);
    ASSERT_EQ(chown(path("home").c_str(), 0, 0), 0);
    EXPECT_EQ(read_error(), ESTALE);
  }
}

// A lookup that fails for want of a descriptor is not kept: once
// descriptors are free again, the next read finds the backup under way.
TEST_F(StateDir, ALookupCutShortByTheLimitOfOpenFilesIsNotKept) {
  backup_under_way_in(path("home/.local/state/kiv"));
  const pid_t pid = fork();
  if (pid == 0) {
    // Every descriptor taken but one, which the read's file takes.
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    if (taken.empty()) _exit(10);
    close(taken.back());
    taken.pop_back();
    const int starved = read_error();
    for (int fd : taken) close(fd);
    if (starved == ESTALE) _exit(11);  // the lookup was not cut short: nothing shown
    _exit(read_error() == ESTALE ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "the read found the backup without a descriptor";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
