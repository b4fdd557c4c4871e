#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_files.h"
#include "test_support.h"

using kiv_test::Dyn;
using kiv_test::test_env;
namespace fs = std::filesystem;

namespace {

class DynFile : public kiv_test::FilesTest {
 protected:
  static void put(const std::string &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const std::string &p) { return read(p); }
  size_t entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
};

// Runs dynWrite in a child whose file-size limit is `limit` bytes, SIGXFSZ
// left to kill it as it does by default; returns 1 when dynWrite failed
// with EFBIG and the child lived on, 0 when it succeeded.
int write_under_size_limit(const std::string &p, const std::string &bytes, rlim_t limit) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    Dyn d(bytes);
    if (dynWrite(test_env(), d.get(), p.c_str()) == 0) _exit(0);
    _exit(errno == EFBIG ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(DynFile, ReadTakesEveryByteAndFailsOnWhatCannotBeRead) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  put(path("f"), bytes);
  Dyn d("old");
  ASSERT_EQ(dynRead(test_env(), d.get(), path("f").c_str()), 0);
  EXPECT_EQ(d.str(), bytes);
  EXPECT_EQ(d->data[d->len], 0);

  put(path("empty"), "");
  ASSERT_EQ(dynRead(test_env(), d.get(), path("empty").c_str()), 0);
  EXPECT_EQ(d.str(), "");

  Dyn keep("kept");
  EXPECT_NE(dynRead(test_env(), keep.get(), path("missing").c_str()), 0);
  EXPECT_NE(dynRead(test_env(), keep.get(), dir_.c_str()), 0);
  EXPECT_NE(dynRead(test_env(), keep.get(), "/dev/zero"), 0);  // would never end
  EXPECT_EQ(keep.str(), "kept");
}

// A read that would wait on what it opened: a FIFO with no writer, one
// whose writer writes nothing, a file another process holds a lease on
// (its open waits until the lease breaks, 45 seconds by default). Each
// read runs in a child that an alarm ends, so that one that waits fails
// here; the child's status is the errno of its failure. A name swapped for
// a FIFO after its caller looked is the first case: the read only has the
// name.
TEST_F(DynFile, ReadsNeverWaitOnTheFile) {
  put(path("leased"), "held\n");
  // The lease's break is told by SIGIO, whose default would end the test.
  const sighandler_t sigio = signal(SIGIO, SIG_IGN);
  const int holder = ::open(path("leased").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  const bool leased = fcntl(holder, F_SETLEASE, F_WRLCK) == 0;  // not where fs.leases-enable is 0
  if (!leased) std::printf("no lease here (%d): only the FIFOs are read\n", errno);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("written fifo").c_str(), 0600), 0);
  const int writer = ::open(path("written fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const struct {
    const char *name;
    int error;
  } cases[] = {{"fifo", EINVAL}, {"written fifo", EINVAL}, {"leased", EAGAIN}};
  const int dir = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const auto &c : cases) {
    if (c.error == EAGAIN && !leased) continue;
    for (const bool at : {false, true}) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(10);
        Dyn d("kept");
        const int32_t read = at ? dynReadAt(test_env(), d.get(), dir, c.name)
                                : dynRead(test_env(), d.get(), path(c.name).c_str());
        _exit(read == 0 ? 0 : d.str() != "kept" ? 255 : errno);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status)) << c.name << (at ? " at" : "") << ": waited";
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), c.error) << c.name << (at ? " at" : "");
      }
    }
  }
  ::close(dir);
  ::close(holder);
  ::close(writer);
  signal(SIGIO, sigio);
}

TEST_F(DynFile, ReadsProcEntriesThatReportSizeZero) {
  Dyn d;
  ASSERT_EQ(dynRead(test_env(), d.get(), "/proc/self/status"), 0);
  EXPECT_NE(d.str().find("Name:"), std::string::npos);
}

TEST_F(DynFile, WriteReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
  put(path("f"), "old content");
  chmod(path("f").c_str(), 0640);
  Dyn d(std::string("new\0\xfe\xfd", 6));
  ASSERT_EQ(dynWrite(test_env(), d.get(), path("f").c_str()), 0);
  EXPECT_EQ(get(path("f")), std::string("new\0\xfe\xfd", 6));
  struct stat st;
  stat(path("f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), 1u);

  ASSERT_EQ(dynWrite(test_env(), d.get(), path("created").c_str()), 0);
  EXPECT_EQ(get(path("created")), d.str());
}

TEST_F(DynFile, WriteFollowsASymbolicLinkAndKeepsIt) {
  put(path("target"), "old");
  fs::create_symlink("target", path("link"));
  Dyn d("new");
  ASSERT_EQ(dynWrite(test_env(), d.get(), path("link").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(get(path("target")), "new");
}

TEST_F(DynFile, WriteKeepsHardLinksOneFile) {
  put(path("a"), "old old old");
  fs::create_hard_link(path("a"), path("b"));
  Dyn d("new");
  ASSERT_EQ(dynWrite(test_env(), d.get(), path("a").c_str()), 0);
  EXPECT_EQ(get(path("a")), "new");
  EXPECT_EQ(get(path("b")), "new");
  EXPECT_EQ(fs::hard_link_count(path("a")), 2u);
}

// Large texts take another road to the disk (whole blocks straight from
// their pages, then the tail): every byte must still land in its place.
TEST_F(DynFile, LargeWritesKeepEveryByte) {
  std::string text;
  for (int64_t i = 0; static_cast<int64_t>(text.size()) < (int64_t{9} << 20) + 123; ++i)
    text += std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
  put(path("f"), "old");
  Dyn d(text);
  ASSERT_EQ(dynWrite(test_env(), d.get(), path("f").c_str()), 0);
  EXPECT_TRUE(get(path("f")) == text);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(DynFile, FailedWriteKeepsThePreviousBytes) {
  const std::string old = "the user's work\n";
  const std::string big(100000, 'x');
  put(path("f"), old);
  EXPECT_EQ(write_under_size_limit(path("f"), big, 4096), 1);
  EXPECT_EQ(get(path("f")), old);
  EXPECT_EQ(entries(), 1u);  // the temporary file is gone
  const std::string huge(int64_t{9} << 20, 'x');
  EXPECT_EQ(write_under_size_limit(path("f"), huge, 1 << 20), 1);
  EXPECT_EQ(get(path("f")), old);
  EXPECT_EQ(entries(), 1u);

  fs::create_hard_link(path("f"), path("g"));
  EXPECT_EQ(write_under_size_limit(path("f"), big, 4096), 1);
  EXPECT_EQ(get(path("f")), old);
  EXPECT_EQ(get(path("g")), old);
  EXPECT_EQ(entries(), 2u);  // and no backup
}

TEST_F(DynFile, WriteFailsOnPathsThatCannotBeWritten) {
  Dyn d("x");
  for (const char *p : {"/proc/version", "/proc/self", "/nonexistent-dir/f", ""})
    EXPECT_NE(dynWrite(test_env(), d.get(), p), 0) << p;
  EXPECT_NE(dynWrite(test_env(), d.get(), dir_.c_str()), 0);
  fs::create_symlink("nowhere", path("dangling"));
  EXPECT_NE(dynWrite(test_env(), d.get(), path("dangling").c_str()), 0);
}

// A large file read into a record stays a true copy: the file may be
// truncated, grown or replaced while the record lives, and the record
// changed and grown, without either seeing the other.
TEST_F(DynFile, LargeFilesReadAsCopies) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  for (int64_t size : {int64_t{4} << 20, (int64_t{4} << 20) + 123, (int64_t{9} << 20) + 1}) {
    std::string bytes(static_cast<size_t>(size), 0);
    for (int64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 4093);
    put(path("f"), bytes);
    Dyn d;
    ASSERT_EQ(dynRead(test_env(), d.get(), path("f").c_str()), 0) << size;
    EXPECT_TRUE(d.str() == bytes) << size;
    EXPECT_EQ(d->data[d->len], 0);

    // Truncated by another program: every byte still reads (a record that
    // held the file's pages would fault here).
    ASSERT_EQ(truncate(path("f").c_str(), 0), 0);
    EXPECT_TRUE(d.str() == bytes) << size;
    std::ofstream(path("f"), std::ios::binary | std::ios::app) << "tail";
    EXPECT_EQ(d->data[d->len], 0) << size;
    put(path("g"), "replacement");
    fs::rename(path("g"), path("f"));
    EXPECT_TRUE(d.str() == bytes) << size;

    // Changed in place, then grown past its room: nothing reaches the file.
    d->data[page + 5] = 'x';
    bytes[page + 5] = 'x';
    const std::string more(static_cast<size_t>(size), 'm');
    ASSERT_EQ(dynConcatSz(test_env(), d.get(), more.data(), static_cast<int32_t>(more.size())), 0);
    bytes += more;
    EXPECT_TRUE(d.str() == bytes) << size;
    EXPECT_EQ(get(path("f")), "replacement");
  }
}

// A file with several links is rewritten in place: a record read from it
// must not see the new bytes.
TEST_F(DynFile, RewritingALinkedFileLeavesWhatWasReadFromIt) {
  const std::string bytes((int64_t{5} << 20) + 7, 'k');
  put(path("a"), bytes);
  fs::create_hard_link(path("a"), path("b"));
  Dyn d, shorter("short");
  ASSERT_EQ(dynRead(test_env(), d.get(), path("a").c_str()), 0);
  ASSERT_EQ(dynWrite(test_env(), shorter.get(), path("b").c_str()), 0);
  EXPECT_EQ(get(path("a")), "short");
  EXPECT_TRUE(d.str() == bytes);
}
