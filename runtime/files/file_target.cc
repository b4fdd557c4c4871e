// Resolving a path to a directory descriptor and a name, link by link.
#include "file_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kiv {

namespace {

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

// Opens the directory part of `path` (relative to `from`) and returns the
// last name; a path that ends in a slash names a directory, which is no
// file to write.
bool open_parent(int from, const std::string &path, Target *t) {
  const size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  t->name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (t->name.empty() || t->name == "." || t->name == "..") return errno = EISDIR, false;
  t->dir = Fd(::openat(from, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return t->dir.ok();
}

// After links were followed here name by name: the kernel's own
// resolution of `path` must reach that same file. It applies the system's
// rules on links (a link planted in a sticky world-writable directory by
// another user is not followed), which a resolution of our own would not.
bool kernel_agrees(const char *path, const Target &t) {
  Fd kernel(::open(path, O_PATH | O_CLOEXEC));
  struct stat st;
  if (!kernel.ok() || ::fstat(kernel.get(), &st) != 0) return false;
  if (st.st_dev != t.st.st_dev || st.st_ino != t.st.st_ino) return errno = ESTALE, false;
  return true;
}

}  // namespace

bool find_target(const char *path, Target *t) {
  if (!open_parent(AT_FDCWD, path, t)) return false;
  for (int links = 0;; ++links) {
    if (::fstatat(t->dir.get(), t->name.c_str(), &t->st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || links > 0) return false;
      t->exists = false;
      return true;
    }
    if (!S_ISLNK(t->st.st_mode)) {
      t->exists = true;
      return links == 0 || kernel_agrees(path, *t);
    }
    if (links == kMaxLinks) return errno = ELOOP, false;
    char target[PATH_MAX + 1];
    ssize_t n = ::readlinkat(t->dir.get(), t->name.c_str(), target, sizeof target);
    if (n < 0) return false;
    if (n == static_cast<ssize_t>(sizeof target)) return errno = ENAMETOOLONG, false;
    Fd from = std::move(t->dir);
    if (!open_parent(from.get(), std::string(target, static_cast<size_t>(n)), t)) return false;
  }
}

bool single_name(const char *name) {
  return name != nullptr && name[0] != 0 && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool find_name_at(int dirfd, const char *name, Target *t) {
  if (!single_name(name)) return errno = EINVAL, false;
  t->dir = Fd(::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!t->dir.ok()) return false;
  t->name = name;
  if (::fstatat(t->dir.get(), name, &t->st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return false;
    t->exists = false;
    return true;
  }
  if (S_ISLNK(t->st.st_mode)) return errno = ELOOP, false;
  t->exists = true;
  return true;
}

std::string describe_dir(int dirfd) {
  char proc[64], buf[PATH_MAX];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", dirfd);
  ssize_t n = ::readlink(proc, buf, sizeof buf);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return ".";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace kiv
