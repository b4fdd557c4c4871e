// Reading a whole file into a dyn, and replacing a file's content without
// ever losing what it held or changing who may do what with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dyn_storage.h"
#include "file_backup.h"
#include "file_io.h"
#include "file_metadata.h"
#include "file_target.h"
#include "files_read.h"
#include "held_signals.h"

using namespace kiv;

namespace {

// Opens the target for writing, and for reading too where allowed (an
// in-place rewrite needs its old bytes). This comes before anything else:
// a file the caller may not write is never changed, whatever its
// directory allows. No device is opened: the name was seen to be a
// regular file, and the descriptor is checked to be that same file, whose
// state goes to `st`.
Fd open_for_writing(const Target &t, struct stat *st) {
  const int flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  Fd fd(::openat(t.dir.get(), t.name.c_str(), O_RDWR | flags));
  if (!fd.ok() && errno == EACCES) fd = Fd(::openat(t.dir.get(), t.name.c_str(), O_WRONLY | flags));
  if (fd.ok() &&
      (::fstat(fd.get(), st) != 0 || st->st_dev != t.st.st_dev || st->st_ino != t.st.st_ino)) {
    errno = ESTALE;
    return Fd();
  }
  return fd;
}

// A new file at the name: written whole, then given the name, which it
// takes only if nobody else took it meanwhile.
bool create_file(const Target &t, const dyn *d) {
  TempFile temp(t.dir.get(), 0666);
  if (!temp.ok() || !write_text(temp.fd(), d) || ::fsync(temp.fd()) != 0 ||
      !temp.publish(t.name, false))
    return false;
  sync_dir(t.dir.get());
  return true;
}

enum class Outcome { done, failed, in_place };

// The usual case: the new bytes go to a new file in the target's directory,
// which takes the target's owner, group, mode and extended attributes, is
// flushed, and is renamed over the target. Until that rename the target is
// untouched. `in_place` when the new file could not keep the target's
// metadata or take its name (a directory the caller cannot write, a sticky
// one, a file the caller may write but does not own).
Outcome replace_file(const Target &t, int fd, const struct stat &st, const dyn *d) {
  TempFile temp(t.dir.get(), 0600);
  if (!temp.ok()) return cannot_make_names(errno) ? Outcome::in_place : Outcome::failed;
  if (!copy_metadata(fd, st, temp.fd())) return Outcome::in_place;
  if (!write_text(temp.fd(), d)) return Outcome::failed;
  // Writing may have cleared set-ID bits that the caller may not keep.
  if (!same_owner_and_mode(temp.fd(), st) &&
      (::fchmod(temp.fd(), st.st_mode & 07777) != 0 || !same_owner_and_mode(temp.fd(), st)))
    return Outcome::in_place;
  if (::fsync(temp.fd()) != 0) return Outcome::failed;
  // A last look: another program may have changed the file meanwhile.
  struct stat now;
  if (::fstatat(t.dir.get(), t.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file_state(now, st)) {
    errno = ESTALE;
    return Outcome::failed;
  }
  if (!temp.publish(t.name, true))
    return cannot_make_names(errno) ? Outcome::in_place : Outcome::failed;
  sync_dir(t.dir.get());
  return Outcome::done;
}

// Writes the new bytes over the old ones in the file itself, which keeps
// its inode, its links and all its metadata. A flushed backup of the old
// bytes exists first, so that a process killed halfway leaves them on the
// disk; the space for the new bytes is reserved first, so that a full disk
// fails before the first byte changes; a failed write puts the old bytes
// back. The backup goes once the file is whole.
bool rewrite_in_place(const Target &t, int fd, const struct stat &st, const dyn *d) {
  dyn old;
  dynInit(nullptr, &old, 0);
  struct stat after;
  bool ok = read_all(fd, st.st_size, &old) && ::fstat(fd, &after) == 0;
  if (!ok && errno == EBADF) errno = EACCES;  // opened for writing only: no backup can be made
  if (ok && !same_file_state(after, st)) {
    errno = ESTALE;
    ok = false;
  }
  Backup backup;
  ok = ok && make_backup(t.dir.get(), st, &old, &backup);
  if (ok && d->len > old.len && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, d->len) != 0 &&
      errno != EOPNOTSUPP)
    ok = false;
  bool whole = true;  // false when the file may hold part of the new bytes
  if (ok) {
    HeldSignals hold(HeldSignals::catchable);
    ok = write_all_at(fd, d->data, d->len, 0) && ::ftruncate(fd, d->len) == 0 && ::fsync(fd) == 0;
    if (!ok) {
      const int why = errno;
      whole = write_all_at(fd, old.data, old.len, 0) && ::ftruncate(fd, old.len) == 0 &&
              ::fsync(fd) == 0;
      errno = why;
    }
  }
  if (whole) drop_backup(&backup);
  dynFree(nullptr, &old);
  return ok;
}

bool write_existing(struct env *e, const char *path, const Target &t, const dyn *d) {
  if (!S_ISREG(t.st.st_mode)) return errno = S_ISDIR(t.st.st_mode) ? EISDIR : EINVAL, false;
  struct stat st;
  Fd fd = open_for_writing(t, &st);
  if (!fd.ok()) return false;
  if (is_kernel_interface(fd.get())) return errno = EINVAL, false;
  if (!unchanged_since_read(e, path, &st)) return errno = ESTALE, false;
  Backup left;
  if (find_backup(t.dir.get(), st, &left)) return errno = EEXIST, false;
  Outcome done = st.st_nlink == 1 ? replace_file(t, fd.get(), st, d) : Outcome::in_place;
  if (done == Outcome::in_place)
    done = rewrite_in_place(t, fd.get(), st, d) ? Outcome::done : Outcome::failed;
  return done == Outcome::done;
}

}  // namespace

extern "C" {

int32_t dynRead(struct env *e, dyn *d, const char *path) {
  return guarded(-1, [&]() -> int32_t {
    if (path == nullptr) return errno = EINVAL, -1;
    Fd in(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!in.ok()) return -1;
    struct stat st;
    // Files and pipes end; a directory is no text, and a device such as
    // /dev/zero could be read until memory runs out.
    if (::fstat(in.get(), &st) != 0) return -1;
    if (!(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
      return errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL, -1;
    dyn fresh;
    dynInit(nullptr, &fresh, 0);
    if (!read_all(in.get(), st.st_size, &fresh)) {
      dynFree(nullptr, &fresh);
      return -1;
    }
    // The state before the read: a change made while reading shows as one.
    if (S_ISREG(st.st_mode)) remember_read(e, path, st);
    // Hand the new bytes over; d's old storage goes, its attachments stay.
    void *keep_ext = d->ext;
    d->ext = nullptr;
    dynFree(nullptr, d);
    fresh.ext = keep_ext;
    *d = fresh;
    d->status = 0;
    forget_positions(d);
    return 0;
  });
}

int32_t dynWrite(struct env *e, const dyn *d, const char *path) {
  return guarded(-1, [&]() -> int32_t {
    if (path == nullptr || path[0] == 0) return errno = ENOENT, -1;
    HeldSignals size_limit(HeldSignals::file_size);
    Target t;
    if (!find_target(path, &t)) return -1;
    bool ok;
    if (t.exists) {
      ok = write_existing(e, path, t, d);
    } else if (!unchanged_since_read(e, path, nullptr)) {
      errno = ESTALE;  // removed since it was read: not ours to bring back
      ok = false;
    } else {
      ok = create_file(t, d);
    }
    if (!ok) return -1;
    struct stat now;
    if (::fstatat(t.dir.get(), t.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
      note_written(e, path, now);
    return 0;
  });
}

int32_t dynBackupOf(struct env *, const char *path, dyn *where) {
  return guarded(-1, [&]() -> int32_t {
    Target t;
    Backup left;
    if (path == nullptr || !find_target(path, &t) || !t.exists ||
        !find_backup(t.dir.get(), t.st, &left))
      return 1;
    const std::string at = describe_dir(left.dir.get()) + "/" + left.name;
    return assign(where, at.data(), static_cast<int64_t>(at.size())) ? 0 : -1;
  });
}

}  // extern "C"
