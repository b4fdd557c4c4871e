// Reading a whole file into a dyn, and replacing a file's content without
// ever losing what it held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dyn_internal.h"

using namespace kiv;

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  // Closes now and reports whether the close itself succeeded, since a
  // deferred write error may only show here.
  bool close_checked() {
    int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

// Writes in steps of this size; on Linux each step's writeback starts at
// once, so that the disk works while later steps are copied and the final
// fsync waits for the last step only.
constexpr int64_t kWriteStep = int64_t{8} << 20;

bool write_all_at(int fd, const char *p, int64_t n, int64_t off) {
  while (n > 0) {
    const int64_t step = n < kWriteStep ? n : kWriteStep;
    ssize_t w = ::pwrite(fd, p, static_cast<size_t>(step), off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
#if defined(__linux__)
    ::sync_file_range(fd, off, w, SYNC_FILE_RANGE_WRITE);  // a hint: its failure changes nothing
#endif
    p += w;
    n -= w;
    off += w;
  }
  return true;
}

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

// Writes the whole text at the start of a fresh file.
bool write_text(int fd, const dyn *d) {
  int64_t done = 0;
#if defined(__linux__)
  done = write_direct(fd, d->data, d->len);
#endif
  return write_all_at(fd, d->data + done, d->len - done, done);
}

// Reads fd to its end into d, which is made from scratch.
bool read_all(int fd, int64_t size_hint, dyn *d) {
  if (!reserve(d, size_hint > 0 ? size_hint : 4096)) return false;
  for (;;) {
    if (d->len == d->cap && !reserve(d, d->cap + 1)) return false;
    ssize_t r = ::read(fd, d->data + d->len, static_cast<size_t>(d->cap - d->len));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    d->len += r;
  }
  d->data[d->len] = 0;
  return true;
}

// Maps a large file instead of reading it. Only a file with one link: the
// in-place rewrite of a linked file (below) would otherwise change the
// bytes of a record that holds its pages.
bool map_whole(int fd, const struct stat &st, dyn *d) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && map_file(d, fd, st.st_size);
}

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new, unused file beside `target`; returns its descriptor and
// name, or -1.
int make_temp_beside(const std::string &target, mode_t mode, std::string *name) {
  std::string stem = dir_of(target) + "/." + base_of(target) + ".kiv-" +
                     std::to_string(::getpid()) + "-";
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = stem + std::to_string(++serial) + "-" + std::to_string(std::rand() & 0xffff);
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void sync_dir_of(const std::string &target) {
  int fd = ::open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The usual case: the new bytes go to a temporary file in the target's
// directory, which is flushed, given the target's mode and owner, and
// renamed over the target. Until that rename the target is untouched, and a
// failed rename leaves it as it was; a failure on the way removes the
// temporary file. `old` is null when the target does not exist yet.
bool replace_via_temp(const std::string &target, const struct stat *old, const dyn *d) {
  std::string temp;
  Fd out(make_temp_beside(target, old ? 0600 : 0666, &temp));
  if (out.fd < 0) return false;
  bool ok = write_text(out.fd, d) && ::fsync(out.fd) == 0;
  if (ok && old) {
    // Owner first: a change of owner may clear the set-id bits.
    if (::geteuid() == 0) ok = ::fchown(out.fd, old->st_uid, old->st_gid) == 0;
    ok = ok && ::fchmod(out.fd, old->st_mode & 07777) == 0;
  }
  ok = out.close_checked() && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  sync_dir_of(target);
  return true;
}

// A file with several hard links must stay one inode, so it is rewritten in
// place. Its old bytes are kept in memory first; if writing the new bytes
// or setting the new size fails, the old bytes and size are put back.
bool rewrite_in_place(const std::string &target, const dyn *d) {
  Fd io(::open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (io.fd < 0) return false;
  struct stat st;
  if (::fstat(io.fd, &st) != 0) return false;
  dyn backup;
  dynInit(nullptr, &backup, 0);
  bool ok = read_all(io.fd, st.st_size, &backup);
  if (ok) {
    ok = write_all_at(io.fd, d->data, d->len, 0) && ::ftruncate(io.fd, d->len) == 0 &&
         ::fsync(io.fd) == 0;
    if (!ok) {
      write_all_at(io.fd, backup.data, backup.len, 0);
      if (::ftruncate(io.fd, backup.len) == 0) ::fsync(io.fd);
    }
  }
  dynFree(nullptr, &backup);
  return io.close_checked() && ok;
}

}  // namespace

extern "C" {

int32_t dynRead(struct env *, dyn *d, const char *path) {
  if (path == nullptr) return -1;
  Fd in(::open(path, O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return -1;
  struct stat st;
  // Files and pipes end; a directory is no text, and a device such as
  // /dev/zero could be read until memory runs out.
  if (::fstat(in.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
  dyn fresh;
  dynInit(nullptr, &fresh, 0);
  if (!map_whole(in.fd, st, &fresh) && !read_all(in.fd, st.st_size, &fresh)) {
    dynFree(nullptr, &fresh);
    return -1;
  }
  // Hand the new bytes over; d's old storage goes, its attachments stay.
  void *keep_ext = d->ext;
  d->ext = nullptr;
  dynFree(nullptr, d);
  fresh.ext = keep_ext;
  *d = fresh;
  d->status = 0;
  forget_positions(d);
  return 0;
}

int32_t dynWrite(struct env *, const dyn *d, const char *path) {
  if (path == nullptr || path[0] == 0) return -1;
  char resolved[PATH_MAX];
  struct stat st;
  if (::realpath(path, resolved) == nullptr) {
    // Only a path that does not exist yet, behind no link, may be created.
    if (errno != ENOENT || ::lstat(path, &st) == 0) return -1;
    return replace_via_temp(path, nullptr, d) ? 0 : -1;
  }
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  bool ok = st.st_nlink > 1 ? rewrite_in_place(resolved, d) : replace_via_temp(resolved, &st, d);
  return ok ? 0 : -1;
}

}  // extern "C"
