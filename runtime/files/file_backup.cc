// Naming, writing, finding and removing the backup of a file rewritten in
// place, and the mark on the file while it is.
#include "file_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "file_target.h"
#include "state_dir.h"

namespace kiv {

namespace {

constexpr const char *kMark = "user.kiv.rewrite";

// DEVICE-INODE-BIRTH; BIRTH is 0 where the file system keeps no creation
// time.
std::string file_id(int fd, const struct stat &st) {
  std::string id = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-";
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return id + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  return id + "0";
}

std::string beside_name(const std::string &id) { return ".kiv-backup-" + id; }

Fd open_dir(int from, const char *path, int flags) {
  return Fd(::openat(from, path, flags | O_DIRECTORY | O_CLOEXEC));
}

// A regular file of the caller's own with a single link.
bool trusted(int dirfd, const std::string &name) {
  struct stat st;
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Whether the writer of a backup still holds its lock.
bool locked(int dirfd, const std::string &name) {
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return fd.ok() && ::fcntl(fd.get(), F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

// The mark of the file open at `fd` (into `value`, `size` bytes at most):
// its length, or -1 with errno set (ENODATA: none).
ssize_t read_mark(int fd, char *value, size_t size) {
  ssize_t n = ::fgetxattr(fd, kMark, value, size);
  if (n < 0 && errno == EBADF) {  // a descriptor that only locates the file
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    n = ::getxattr(proc, kMark, value, size);
  }
  return n;
}

// False where the file system keeps no user extended attributes.
bool marks_kept(int fd) { return read_mark(fd, nullptr, 0) >= 0 || errno == ENODATA; }

// The backup that the mark on the file names; false when it has none,
// with errno as the look for it left it (ENODATA: none on a file system
// that keeps marks).
bool marked(int fd, Backup *found) {
  char value[4096];
  const ssize_t n = read_mark(fd, value, sizeof value - 1);
  if (n < 0) return false;
  const std::string at(value, static_cast<size_t>(n));
  const size_t slash = at.rfind('/');
  found->name.clear();
  if (slash == std::string::npos) return true;
  found->dir = open_dir(AT_FDCWD, slash == 0 ? "/" : at.substr(0, slash).c_str(), O_PATH);
  if (found->dir.ok() && trusted(found->dir.get(), at.substr(slash + 1)))
    found->name = at.substr(slash + 1);
  return true;
}

// What a backup found by name tells of its file. One under way (locked)
// means another process is rewriting the file. Where files carry the mark,
// an unlocked one without it is stale: the overwrite had not begun, or was
// over, when its writer was cut, and the file is whole. Elsewhere it is all
// there is to tell of a cut rewrite.
Guard found_at(int dirfd, const std::string &name, bool marks, Backup *found) {
  if (dirfd < 0 || !trusted(dirfd, name)) return Guard::none;
  const Guard g = locked(dirfd, name) ? Guard::in_progress : marks ? Guard::none : Guard::cut;
  if (g != Guard::none) {
    found->dir = open_dir(dirfd, ".", O_PATH);
    found->name = name;
  }
  return g;
}

// Writes the backup under `name` in `dirfd`, locked before it takes the
// name, so that nobody sees it unlocked while its write is under way. A
// stale backup of the caller's own (see found_at) is replaced when
// `marks`. False with errno set: EEXIST when the name is taken otherwise.
bool write_backup_in(int dirfd, const std::string &name, bool marks, const dyn *old, Backup *made) {
  Fd dir = open_dir(dirfd, ".", O_PATH);
  if (!dir.ok()) return false;
  TempFile temp(dir.get(), 0600);
  if (!temp.ok() || !temp.locked() || !write_text(temp.fd(), old) || ::fsync(temp.fd()) != 0)
    return false;
  Fd held(::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0));
  if (!held.ok()) return false;
  if (!temp.publish(name, false)) {
    if (errno != EEXIST) return false;
    Backup other;
    const bool stale = trusted(dirfd, name) && found_at(dirfd, name, marks, &other) == Guard::none;
    if (!stale) return errno = EEXIST, false;
    if (!temp.publish(name, true)) return false;
  }
  sync_dir(dir.get());
  made->dir = std::move(dir);
  made->name = name;
  made->file = std::move(held);
  return true;
}

// Why a backup could not take a name that was taken: another write's,
// cut or under way; a name someone else made is none of ours (false).
bool taken_by_backup(int dirfd, const std::string &name) {
  if (!trusted(dirfd, name)) return false;
  errno = locked(dirfd, name) ? ESTALE : EEXIST;
  return true;
}

}  // namespace

Guard find_backup(int dirfd, int fd, const struct stat &st, Backup *found) {
  if (marked(fd, found)) {
    if (!found->name.empty() && locked(found->dir.get(), found->name)) return Guard::in_progress;
    // Or the rewrite ended just now: its mark goes before its backup.
    Backup again;
    return marked(fd, &again) ? Guard::cut : Guard::none;
  }
  // A file system that keeps no mark says so to the look just taken; one
  // that keeps them said "none" (ENODATA), which is the common case and
  // answers the question without a second look.
  const bool marks = errno == ENODATA || marks_kept(fd);
  // Where no folder may hold a backup, the file's name of one is not
  // needed, nor its creation time read.
  std::string id;
  if (dirfd >= 0) {
    id = file_id(fd, st);
    Guard g = found_at(dirfd, beside_name(id), marks, found);
    if (g != Guard::none) return g;
  }
  const Fd state = state_dir(false);
  if (!state.ok()) return Guard::none;
  if (id.empty()) id = file_id(fd, st);
  return found_at(state.get(), id, marks, found);
}

bool make_backup(int dirfd, int fd, const struct stat &st, const dyn *old, Backup *made) {
  const std::string id = file_id(fd, st);
  const bool marks = marks_kept(fd);
  struct stat dir;
  // Beside the file where only who may write the file could make the name,
  // and a reader through another name finds the mark.
  if (marks && ::fstat(dirfd, &dir) == 0 && !(dir.st_mode & S_ISVTX)) {
    if (write_backup_in(dirfd, beside_name(id), marks, old, made)) return true;
    if (errno == EEXIST && taken_by_backup(dirfd, beside_name(id))) return false;
    if (errno != EEXIST && !cannot_make_names(errno)) return false;
  }
  Fd state = state_dir(true);
  if (!state.ok()) return false;
  if (write_backup_in(state.get(), id, marks, old, made)) return true;
  if (errno == EEXIST) taken_by_backup(state.get(), id);
  return false;
}

bool set_mark(int fd, const Backup &b) {
  const std::string at = backup_path(b);
  if (::fsetxattr(fd, kMark, at.data(), at.size(), 0) != 0)
    return errno == ENOTSUP || errno == EOPNOTSUPP;
  return ::fsync(fd) == 0;
}

bool clear_mark(int fd) {
  if (::fremovexattr(fd, kMark) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return ::fsync(fd) == 0;
}

void drop_backup(Backup *b) {
  if (b->name.empty()) return;
  if (::unlinkat(b->dir.get(), b->name.c_str(), 0) == 0) sync_dir(b->dir.get());
  b->name.clear();
  b->file.reset();
}

std::string backup_path(const Backup &b) { return describe_dir(b.dir.get()) + "/" + b.name; }

}  // namespace kiv
