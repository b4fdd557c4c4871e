// Finding the state directory, and keeping what was found.
#include "state_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kiv {

namespace {

Fd open_dir(int from, const char *path, int flags) {
  return Fd(::openat(from, path, flags | O_DIRECTORY | O_CLOEXEC));
}

// What a look at a path found: an error, or an inode with an owner and a
// mode, which are all a lookup asks of a folder.
struct Seen {
  std::string path;
  bool follow;  // whether a link at its end was followed when it was used
  int error;    // errno of the look, 0 when something is there
  dev_t dev;
  ino_t ino;
  uid_t uid;
  mode_t mode;
};

Seen look_at(const std::string &path, bool follow) {
  Seen s{path, follow, 0, 0, 0, 0, 0};
  struct stat st;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    s.error = errno;
    return s;
  }
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.uid = st.st_uid;
  s.mode = st.st_mode;
  return s;
}

// Whether the path still leads to what it led to.
bool unchanged(const Seen &then) {
  const Seen now = look_at(then.path, then.follow);
  if (now.error != 0 || then.error != 0) return now.error == then.error;
  return now.dev == then.dev && now.ino == then.ino && now.uid == then.uid && now.mode == then.mode;
}

// One place the state directory may be: a base, then folders below it.
struct Place {
  std::string base;
  bool own_base;  // the base must be the caller's own (not /var/tmp)
  std::vector<std::string> folders;
};

// The places, in the order they are tried.
std::vector<Place> places() {
  std::vector<Place> out;
  if (const char *xdg = std::getenv("XDG_STATE_HOME")) out.push_back({xdg, true, {"kiv"}});
  if (const char *home = std::getenv("HOME"))
    out.push_back({home, true, {".local", "state", "kiv"}});
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
    out.push_back({pw.pw_dir, true, {".local", "state", "kiv"}});
  out.push_back({"/var/tmp", false, {"kiv-" + std::to_string(::geteuid())}});
  return out;
}

// A folder that is the caller's and that no other user may write.
bool own_unshared(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0 &&
         st.st_nlink > 0;
}

// The folder `name` in `parent`, made (mode 0700) when `create` and
// missing, and taken only when it is the caller's and no other user may
// write it: nobody else can make or swap names in it.
Fd own_folder(int parent, const char *name, bool create) {
  if (create && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return Fd();
  Fd fd = open_dir(parent, name, O_RDONLY | O_NOFOLLOW);
  if (!fd.ok()) return fd;
  if (!own_unshared(fd.get())) return errno = EPERM, Fd();
  return fd;
}

// The state directory at `p`. `path` gets what was found at the base and
// at each folder below it, as far as the lookup went: on failure, the last
// is where it failed, and `lasting` tells whether the failure stays as long
// as that does (a place missing or refused, not a lack of descriptors).
Fd open_place(const Place &p, bool create, std::vector<Seen> *path, bool *lasting) {
  Fd dir;
  int why = ENOENT;
  if (!p.base.empty() && p.base[0] == '/') {
    dir = open_dir(AT_FDCWD, p.base.c_str(), O_RDONLY);
    why = errno;
    struct stat st;
    // A base named by the caller's environment or account must be the
    // caller's own: a HOME kept from another user is not.
    if (dir.ok() && p.own_base && (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid())) {
      why = EPERM;
      dir = Fd();
    }
  }
  std::string at = p.base;
  path->push_back(look_at(at, true));
  for (size_t i = 0; i < p.folders.size() && dir.ok(); ++i) {
    at += "/" + p.folders[i];
    dir = own_folder(dir.get(), p.folders[i].c_str(), create);
    why = errno;
    path->push_back(look_at(at, false));
  }
  *lasting = why == ENOENT || why == ENOTDIR || why == EPERM || why == EACCES || why == ELOOP;
  errno = why;
  return dir;
}

// What the last lookup found, and what it rested on.
struct Found {
  bool kept = false;
  uid_t euid = 0;
  std::string xdg, home;
  bool has_xdg = false, has_home = false;
  // Where each place before the one found failed: what is above that
  // place can only make it fail sooner, or lead elsewhere, which shows there.
  std::vector<Seen> failed;
  Fd dir;                  // the one found, or none
  std::vector<Seen> path;  // what its base and each folder down to it were
};

std::shared_mutex found_lock;
Found *last_found = nullptr;  // lives to the end of the process

bool same_variable(const char *now, bool had, const std::string &then) {
  return now == nullptr ? !had : had && then == now;
}

// Whether `f` still answers for the current caller.
bool still_holds(const Found &f) {
  if (!f.kept || f.euid != ::geteuid() ||
      !same_variable(std::getenv("XDG_STATE_HOME"), f.has_xdg, f.xdg) ||
      !same_variable(std::getenv("HOME"), f.has_home, f.home))
    return false;
  for (const Seen &s : f.failed)
    if (!unchanged(s)) return false;
  for (const Seen &s : f.path)
    if (!unchanged(s)) return false;
  return !f.dir.ok() || own_unshared(f.dir.get());
}

// Looks the places over in order, and notes in `f` what was found and
// where each place before it failed.
Fd look_up(bool create, Found *f) {
  f->kept = true;
  f->failed.clear();
  f->dir.reset();
  for (const Place &p : places()) {
    f->path.clear();
    bool lasting = false;
    if (Fd dir = open_place(p, create, &f->path, &lasting); dir.ok()) {
      struct stat st;
      f->dir = Fd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
      // Kept only when the path led to the folder opened.
      const Seen &end = f->path.back();
      f->kept = f->kept && f->dir.ok() && ::fstat(dir.get(), &st) == 0 && end.error == 0 &&
                end.dev == st.st_dev && end.ino == st.st_ino;
      return dir;
    }
    f->kept = f->kept && lasting;
    const Seen &end = f->path.back();
    bool repeated = false;  // HOME is most often the account's home
    for (const Seen &s : f->failed)
      repeated = repeated || (s.path == end.path && s.follow == end.follow);
    if (!repeated) f->failed.push_back(end);
  }
  f->path.clear();
  errno = ENOENT;
  return Fd();
}

// The kept answer into `*dir` when it still holds, looked at under a
// shared hold: every read of a file asks, from each thread that reads, and
// the look takes system calls that an exclusive hold would make the
// others wait for. False when it must be looked up again.
bool kept_answer(Fd *dir) {
  try {
    std::shared_lock<std::shared_mutex> look(found_lock);
    if (last_found == nullptr || !still_holds(*last_found)) return false;
    if (!last_found->dir.ok()) {
      *dir = Fd();
      errno = ENOENT;
      return true;
    }
    *dir = Fd(::fcntl(last_found->dir.get(), F_DUPFD_CLOEXEC, 0));
    return true;
  } catch (const std::bad_alloc &) {
    return false;  // the lookup below tells it
  }
}

}  // namespace

Fd state_dir(bool create) {
  if (Fd kept; !create && kept_answer(&kept)) return kept;
  std::lock_guard<std::shared_mutex> hold(found_lock);
  try {
    if (last_found == nullptr) last_found = new Found();
    Found &f = *last_found;
    if (!create && still_holds(f)) {
      if (!f.dir.ok()) return errno = ENOENT, Fd();
      return Fd(::fcntl(f.dir.get(), F_DUPFD_CLOEXEC, 0));
    }
    f.euid = ::geteuid();
    const char *xdg = std::getenv("XDG_STATE_HOME"), *home = std::getenv("HOME");
    f.has_xdg = xdg != nullptr;
    f.xdg = xdg != nullptr ? xdg : "";
    f.has_home = home != nullptr;
    f.home = home != nullptr ? home : "";
    Fd dir = look_up(create, &f);
    const int why = errno;
    // A lookup that made folders is not kept: it may have stopped at a place
    // it made, before ones a lookup that makes nothing would take.
    if (create) f.kept = false;
    errno = why;
    return dir;
  } catch (const std::bad_alloc &) {
    if (last_found != nullptr) last_found->kept = false;
    return errno = ENOMEM, Fd();
  }
}

}  // namespace kiv
