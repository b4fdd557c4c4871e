// Whole reads and writes on descriptors, and temporary files that take a
// name only once complete.
#include "file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "dyn_storage.h"
#include "held_signals.h"

namespace kiv {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Writes in steps of this size; on Linux each step's writeback starts at
// once, so that the disk works while later steps are copied and the final
// fsync waits for the last step only.
constexpr int64_t kWriteStep = int64_t{8} << 20;

#if defined(__linux__)
// Large texts go to the disk straight from their own pages (O_DIRECT):
// copying them into the page cache first, only to flush them, costs more
// than the write. Blocks of this alignment suit every common device.
constexpr int64_t kDirectAlign = 4096;
constexpr int64_t kDirectFrom = int64_t{8} << 20;

// Writes the aligned front of [p, p + n) with O_DIRECT; returns how many
// bytes it wrote (0 when the file system or device refuses: the caller
// writes the rest as usual). Leaves fd without O_DIRECT.
int64_t write_direct(int fd, const char *p, int64_t n) {
  if (n < kDirectFrom || reinterpret_cast<uintptr_t>(p) % kDirectAlign != 0) return 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
  const int64_t bulk = n / kDirectAlign * kDirectAlign;
  int64_t done = 0;
  while (done < bulk) {
    const int64_t step = bulk - done < kWriteStep ? bulk - done : kWriteStep;
    ssize_t w = ::pwrite(fd, p + done, static_cast<size_t>(step), done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0 || w % kDirectAlign != 0) {
      if (w > 0) done += w;
      break;
    }
    done += w;
  }
  ::fcntl(fd, F_SETFL, flags);
  return done;
}
#endif

}  // namespace

bool write_all_at(int fd, const char *p, int64_t n, int64_t off) {
  while (n > 0) {
    const int64_t step = n < kWriteStep ? n : kWriteStep;
    ssize_t w = ::pwrite(fd, p, static_cast<size_t>(step), off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
#if defined(__linux__)
    ::sync_file_range(fd, off, w, SYNC_FILE_RANGE_WRITE);  // a hint: its failure changes nothing
#endif
    p += w;
    n -= w;
    off += w;
  }
  return true;
}

bool write_text(int fd, const dyn *d) {
  int64_t done = 0;
#if defined(__linux__)
  done = write_direct(fd, d->data, d->len);
#endif
  return write_all_at(fd, d->data + done, d->len - done, done);
}

bool read_to_end(int fd, int64_t size_hint, dyn *d) {
  // One byte beyond the expected size, so that the read that finds the end
  // needs no more room.
  if (!reserve(d, (size_hint > 0 ? size_hint : 4096) + 1)) return errno = ENOMEM, false;
  for (;;) {
    if (d->len == d->cap && !reserve(d, d->cap + 1)) return errno = ENOMEM, false;
    ssize_t r = ::read(fd, d->data + d->len, static_cast<size_t>(d->cap - d->len));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    set_written_length(d, d->len + r);
  }
  return true;
}

bool cannot_make_names(int err) { return err == EACCES || err == EPERM || err == EROFS; }

void sync_dir(int dirfd) {
  // Directories are held as O_PATH descriptors, which cannot be flushed.
  Fd dir(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
}

bool is_kernel_interface(int fd) {
#if defined(__linux__)
  // The f_type values of linux/magic.h.
  static const unsigned long kKernelFs[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x27e0eb,    // cgroup
      0x63677270,  // cgroup2
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
      0x62656570,  // configfs
      0xcafe4a11,  // bpf
      0x6e736673,  // nsfs
      0x1cd1,      // devpts
  };
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  for (unsigned long magic : kKernelFs)
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
#else
  (void)fd;
#endif
  return false;
}

bool same_file_state(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string random_name(const char *prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      // No entropy call: the clock's nanoseconds and the process stand in.
      timespec t;
      ::clock_gettime(CLOCK_REALTIME, &t);
      uint64_t mix = static_cast<uint64_t>(t.tv_nsec) * 0x9e3779b97f4a7c15u ^
                     static_cast<uint64_t>(::getpid()) << 20 ^ static_cast<uint64_t>(t.tv_sec);
      for (; got < sizeof bytes; ++got, mix = mix * 6364136223846793005u + 1442695040888963407u)
        bytes[got] = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string name = prefix;
  for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

namespace {

// Locks the whole file open at `fd` for writing, for as long as this open
// file description lives (not per process: every thread has its own).
bool lock_whole(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

}  // namespace

TempFile::TempFile(int dirfd, mode_t mode) : dirfd_(dirfd) {
#if defined(O_TMPFILE)
  fd_ = Fd(::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (fd_.ok()) locked_ = lock_whole(fd_.get());
  if (fd_.ok() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return;
#endif
  // A file system without unnamed files: a random name that nobody can
  // guess or have made first.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = random_name(".kiv-");
    fd_ =
        Fd(::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_.ok()) {
      name_ = std::move(name);
      locked_ = lock_whole(fd_.get());
      return;
    }
    if (errno != EEXIST) return;
  }
}

TempFile::~TempFile() {
  if (!name_.empty()) ::unlinkat(dirfd_, name_.c_str(), 0);
}

bool TempFile::link_as(const std::string &name) {
#if defined(AT_EMPTY_PATH)
  if (::linkat(fd_.get(), "", dirfd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Linking a descriptor needs a privilege that /proc does not.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.get());
  return ::linkat(AT_FDCWD, proc, dirfd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
  errno = ENOTSUP;
  return false;
#endif
}

bool TempFile::publish(const std::string &name, bool replace) {
  HeldSignals hold(HeldSignals::catchable);
  if (name_.empty()) {
    if (!replace) return link_as(name);
    // No call links over an existing name: a random name of our own first,
    // then a rename, which replaces atomically.
    for (int attempt = 0; attempt < 16 && name_.empty(); ++attempt) {
      std::string temp = random_name(".kiv-");
      if (link_as(temp))
        name_ = std::move(temp);
      else if (errno != EEXIST)
        return false;
    }
    if (name_.empty()) return false;
  }
  bool done;
  if (replace) {
    done = ::renameat(dirfd_, name_.c_str(), dirfd_, name.c_str()) == 0;
  } else {
    done = ::linkat(dirfd_, name_.c_str(), dirfd_, name.c_str(), 0) == 0;
  }
  const int why = errno;
  if (!done || !replace) ::unlinkat(dirfd_, name_.c_str(), 0);
  name_.clear();
  errno = why;
  return done;
}

}  // namespace kiv
