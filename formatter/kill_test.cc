// kivfmt killed at many moments of a large write: the file always holds
// its old bytes or its new ones, or, where an in-place rewrite was cut,
// a backup of the old bytes exists and the next run refuses to go on,
// through any name of the file. kiv fmt killed while it writes many files
// together: each file holds its old bytes or its new ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

extern char **environ;
namespace fs = std::filesystem;

namespace {

class KivfmtKilled : public kiv_test::FilesTest {
 protected:
  // Starts `args` (the program first), its output thrown away, its errors
  // too unless to `errors`; returns its pid.
  static pid_t start(std::vector<std::string> args, const std::string &errors = "/dev/null") {
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&io, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&io);
    return pid;
  }
  // Starts kivfmt on `p`.
  static pid_t start(const std::string &p) { return start({KIVFMT_PROGRAM, p}); }
  // Runs `args` to its end; its exit status, or -1 when it died.
  static int run(std::vector<std::string> args) {
    int status = 0;
    waitpid(start(std::move(args)), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static int run(const std::string &p) { return run({KIVFMT_PROGRAM, p}); }
  // What `args` prints on its standard error, run to its end.
  std::string errors_of(std::vector<std::string> args) const {
    waitpid(start(std::move(args), path("errors")), nullptr, 0);
    return read(path("errors"));
  }
  // Whether the file carries the mark of a rewrite in place under way.
  static bool marked(const std::string &p) {
    return getxattr(p.c_str(), "user.kiv.rewrite", nullptr, 0) >= 0;
  }
  // The backups beside the file, or in the state folder where the file
  // system keeps no marks.
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name.rfind(".kiv-backup-", 0) == 0) out.push_back(e.path());
    }
    std::error_code none;
    for (const auto &e : fs::directory_iterator(path("state/kiv"), none)) out.push_back(e.path());
    return out;
  }
  // True while `pid` holds an unnamed file of the folder open: the new
  // text on its way.
  bool writing_unnamed(pid_t pid) const {
    std::error_code err;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", err)) {
      const std::string to = fs::read_symlink(e.path(), err).string();
      if (to.rfind(dir_, 0) == 0 && to.find("(deleted)") != std::string::npos) return true;
    }
    return false;
  }
  // Waits until kivfmt writes (the backup of an in-place rewrite has its
  // name, or the new file is open), or has ended.
  void wait_for_write(pid_t pid, bool linked) const {
    for (;;) {
      siginfo_t info{};
      if ((linked ? !backups().empty() : writing_unnamed(pid)) ||
          waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0)
        return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  size_t entries(const std::string &in = "") const {
    const std::string where = in.empty() ? dir_ : in;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(where), fs::directory_iterator()));
  }
};

std::string sample_source() {
  std::ifstream in(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// About 8 MB of badly indented Kiv.
std::string large_source() {
  const std::string sample = sample_source();
  std::string text;
  while (text.size() < (size_t{8} << 20)) text += sample + "\n";
  return text;
}

}  // namespace

TEST_F(KivfmtKilled, LeavesOldOrNewBytesOrABackupThatStopsTheNextRun) {
  const std::string old_bytes = large_source();
  // The link lies in another folder: a torn file must be refused through
  // it too, where no backup lies beside it.
  fs::create_directory(path("other"));
  const std::string p = path("f.kiv"), link = path("other/link.kiv");
  fs::create_directory(path("state"));
  setenv("XDG_STATE_HOME", path("state").c_str(), 1);
  std::ofstream(p, std::ios::binary) << old_bytes;
  ASSERT_EQ(run(p), 0);
  const std::string new_bytes = read(p);
  ASSERT_NE(new_bytes, old_bytes);
  const bool marks_kept = setxattr(path("other").c_str(), "user.kiv.probe", "1", 1, 0) == 0;

  constexpr int kKills = 10;
  for (bool linked : {false, true}) {
    std::map<std::string, int> seen;
    for (int i = 0; i < kKills; ++i) {
      fs::remove(p);
      fs::remove(link);
      std::ofstream(p, std::ios::binary) << old_bytes;
      if (linked) fs::create_hard_link(p, link);
      const int sig = i % 3 == 2 ? SIGINT : SIGKILL;
      const pid_t pid = start(p);
      // The kills fall within the write: an in-place rewrite is short, a
      // new file is written and flushed.
      wait_for_write(pid, linked);
      std::this_thread::sleep_for(std::chrono::milliseconds(linked ? 3 * i : 8 * i));
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);

      const std::string now = read(p);
      const std::vector<std::string> left = backups();
      const std::string what = (linked ? "linked, kill " : "kill ") + std::to_string(i);
      // Nothing but the file, the two folders and a backup: no temporary
      // file.
      EXPECT_EQ(entries(), 3u + (marks_kept ? left.size() : 0)) << what;
      if (linked) {
        EXPECT_TRUE(read(link) == now) << what;
      }
      if (now == old_bytes || now == new_bytes) {
        ++seen[now == old_bytes ? "old" : "new"];
      } else {
        ++seen["torn"];
        ASSERT_EQ(left.size(), 1u) << what << ": torn without a backup";
        EXPECT_TRUE(read(left[0]) == old_bytes) << what;
        EXPECT_TRUE(!marks_kept || marked(p)) << what << ": torn without a mark";
      }
      if (!left.empty()) {
        ASSERT_TRUE(linked) << what << ": a single link needs no backup";
        if (marks_kept && !marked(p)) {
          // Cut before the overwrite began or after it ended: the file is
          // whole, and the stale backup is replaced by the next write.
          EXPECT_TRUE(now == old_bytes || now == new_bytes) << what;
          EXPECT_EQ(run(link), 0) << what;
          EXPECT_EQ(run(p), 0) << what;
          EXPECT_TRUE(read(p) == new_bytes) << what;
        } else {
          // Maybe torn: refused through either name, at the read where the
          // file carries the mark, else at the write; nothing is touched.
          for (const std::string &name : {p, link}) {
            EXPECT_EQ(run(name), marks_kept ? 254 : 253) << what << " " << name;
          }
          EXPECT_TRUE(read(p) == now) << what;
        }
        for (const std::string &b : backups()) fs::remove(b);
        removexattr(p.c_str(), "user.kiv.rewrite");
      }
    }
    std::printf("%s: old %d, new %d, torn with backup %d\n", linked ? "linked" : "single",
                seen["old"], seen["new"], seen["torn"]);
  }
}

// kiv fmt stages the writes of many files and lands them together: killed
// while it stages, flushes or renames, or stopped by a signal, it leaves
// each file whole, old or new; the next run finishes the work. The new
// files have no name until each takes its file's: only a SIGKILL between
// the two steps of that (a name of its own, then the rename) leaves one,
// at most one per thread, holding the complete new bytes, which the next
// run names and leaves where it is.
TEST_F(KivfmtKilled, ABatchCutAnywhereLeavesEachFileOldOrNew) {
  constexpr int kFiles = 120, kKills = 12;
  const std::string old_bytes = sample_source(), tree = path("tree");
  fs::create_directory(tree);
  auto name = [&tree](int f) { return tree + "/f" + std::to_string(f) + ".kiv"; };
  auto fresh_tree = [&] {
    for (int f = 0; f < kFiles; ++f) std::ofstream(name(f), std::ios::binary) << old_bytes;
  };
  // A whole run first: the new bytes, and how long a run takes here.
  fresh_tree();
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(run({KIV_PROGRAM, "fmt", "-j", "2", tree}), 0);
  const auto whole = std::chrono::steady_clock::now() - begun;
  const std::string new_bytes = read(name(0));
  ASSERT_NE(new_bytes, old_bytes);
  std::map<std::string, int> seen;
  size_t names_left = 0;
  for (int i = 0; i < kKills; ++i) {
    fresh_tree();
    const int sig = i % 4 == 3 ? SIGINT : SIGKILL;
    const pid_t pid = start({KIV_PROGRAM, "fmt", "-j", "2", tree});
    // From the first new file on, at moments spread over a run.
    wait_for_write(pid, false);
    std::this_thread::sleep_for(whole * i / kKills);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string what = "kill " + std::to_string(i);
    int old_files = 0, new_files = 0;
    for (int f = 0; f < kFiles; ++f) {
      const std::string now = read(name(f));
      old_files += now == old_bytes;
      new_files += now == new_bytes;
    }
    EXPECT_EQ(old_files + new_files, kFiles) << what << ": a file neither old nor new";
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(tree)) {
      const std::string base = e.path().filename();
      if (base.rfind(".kiv-", 0) != 0) continue;
      left.push_back(e.path());
      EXPECT_EQ(sig, SIGKILL) << what << ": " << base;
      EXPECT_TRUE(read(e.path()) == new_bytes) << what << ": " << base;
    }
    EXPECT_LE(left.size(), 2u) << what;
    names_left += left.size();
    std::sort(left.begin(), left.end());
    std::string expected, named;
    for (const std::string &l : left)
      expected += l +
                  ": avertissement: laisse par une ecriture interrompue, il tient le nouveau "
                  "texte d'un fichier voisin, qui a garde l'ancien\n";
    std::istringstream errors(errors_of({KIV_PROGRAM, "fmt", "--check", tree}));
    for (std::string line; std::getline(errors, line);)
      if (line.find("/.kiv-") != std::string::npos) named += line + "\n";
    EXPECT_EQ(named, expected) << what;
    for (const std::string &l : left) {
      EXPECT_TRUE(read(l) == new_bytes) << what << ": kept";
      fs::remove(l);
    }
    EXPECT_EQ(entries(tree), static_cast<size_t>(kFiles)) << what << ": a file left beside";
    ++seen[old_files == kFiles ? "none new" : new_files == kFiles ? "all new" : "some new"];
  }
  // Nothing a cut run leaves stops the next one.
  ASSERT_EQ(run({KIV_PROGRAM, "fmt", tree}), 0);
  for (int f = 0; f < kFiles; ++f) EXPECT_TRUE(read(name(f)) == new_bytes) << f;
  std::printf("batch: none new %d, some new %d, all new %d; names left %zu\n", seen["none new"],
              seen["some new"], seen["all new"], names_left);
}
