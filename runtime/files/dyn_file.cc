// Reading a whole file into a dyn, and replacing a file's content without
// ever losing what it held or changing who may do what with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "dyn_storage.h"
#include "environment.h"
#include "file_backup.h"
#include "file_io.h"
#include "file_metadata.h"
#include "file_replace.h"
#include "file_target.h"
#include "files_read.h"
#include "held_signals.h"
#include "write_batch.h"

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
// takes only if nobody else took it meanwhile (ESTALE: EEXIST tells of a
// cut rewrite only).
bool create_file(const Target &t, const dyn *d) {
  TempFile temp(t.dir.get(), 0666);
  if (!temp.ok() || !write_text(temp.fd(), d) || ::fsync(temp.fd()) != 0) return false;
  if (!temp.publish(t.name, false)) {
    if (errno == EEXIST) errno = ESTALE;
    return false;
  }
  sync_dir(t.dir.get());
  return true;
}

// The end of a single write: the new file is flushed before it takes the
// name, and its directory after, so that the call returns with the change
// on the disk.
Outcome land_now(const Target &t, const struct stat &st, TempFile *temp) {
  if (::fsync(temp->fd()) != 0) return Outcome::failed;
  const Outcome done = rename_replacement(t, st, temp);
  if (done == Outcome::done) sync_dir(t.dir.get());
  return done;
}

// In a batch, the new file is staged: its flush and its rename wait for
// the commit. Not where the new file has a name (no unnamed files on that
// file system): a batch cut short would leave every such name behind.
Outcome replace_file(WriteBatch *batch, Target *t, int fd, const struct stat &st,
                     const std::string &key, const dyn *d) {
  TempFile temp(t->dir.get(), 0600);
  const Outcome written = write_replacement(fd, st, d, &temp);
  if (written != Outcome::done) return written;
  if (batch == nullptr || temp.named()) return land_now(*t, st, &temp);
  return batch->stage(StagedWrite{std::move(*t), st, key, std::move(temp)}) ? Outcome::staged
                                                                            : Outcome::failed;
}

// Since `st`, another program wrote to the file. The change time is left
// out: the mark of a rewrite changes it.
bool written_since(int fd, const struct stat &st) {
  struct stat now;
  return ::fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_size != st.st_size ||
         now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
}

// Writes the new bytes over the old ones in the file itself, which keeps
// its inode, its links and all its metadata. A flushed backup of the old
// bytes exists first, so that a process killed halfway leaves them on the
// disk, and the file carries a mark naming it until it is whole again, so
// that every reader, through any of its names, sees it may be torn; the
// space for the new bytes is reserved first, so that a full disk fails
// before the first byte changes; a change another program made while the
// backup was written is seen just before the overwrite; a failed write puts
// the old bytes back. The backup and the mark go once the file is whole.
bool rewrite_in_place(const Target &t, int fd, const struct stat &st, const dyn *d) {
  dyn old;
  dynInit(nullptr, &old, 0);
  struct stat after;
  bool ok = read_to_end(fd, st.st_size, &old) && ::fstat(fd, &after) == 0;
  if (!ok && errno == EBADF) errno = EACCES;  // opened for writing only: no backup can be made
  if (ok && !same_file_state(after, st)) {
    errno = ESTALE;
    ok = false;
  }
  Backup backup;
  ok = ok && make_backup(t.dir.get(), fd, st, &old, &backup);
  // Writing the backup takes a while: another program may have written
  // meanwhile, and its bytes would be lost under ours.
  if (ok && (::fstat(fd, &after) != 0 || !same_file_state(after, st))) {
    errno = ESTALE;
    ok = false;
  }
  if (ok && d->len > old.len && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, d->len) != 0 &&
      errno != EOPNOTSUPP)
    ok = false;
  ok = ok && ::fstat(fd, &after) == 0;  // reserving space changes the times
  bool marked = false;
  if (ok) ok = marked = set_mark(fd, backup);
  if (ok && written_since(fd, after)) {  // the last look, the mark set
    errno = ESTALE;
    ok = false;
  }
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
  if (whole && marked) {
    const int why = errno;
    whole = clear_mark(fd);
    errno = why;
    if (!whole && ok) ok = false;
  }
  if (whole) drop_backup(&backup);
  dynFree(nullptr, &old);
  return ok;
}

// The refusal of a file guarded by the backup of another rewrite.
bool guarded_by_backup(int dirfd, int fd, const struct stat &st) {
  Backup left;
  switch (find_backup(dirfd, fd, st, &left)) {
    case Guard::none:
      return false;
    case Guard::cut:
      return errno = EEXIST, true;
    case Guard::in_progress:
      return errno = ESTALE, true;
  }
  return false;
}

// A file with several links is rewritten in place, batch or not: renaming
// a new file over one name would part it from the others.
Outcome write_existing(struct env *e, const std::string &key, Target *t, const dyn *d) {
  if (!S_ISREG(t->st.st_mode)) {
    errno = S_ISDIR(t->st.st_mode) ? EISDIR : EINVAL;
    return Outcome::failed;
  }
  struct stat st;
  Fd fd = open_for_writing(*t, &st);
  if (!fd.ok()) return Outcome::failed;
  if (is_kernel_interface(fd.get())) return errno = EINVAL, Outcome::failed;
  if (!unchanged_since_read(e, key, &st)) return errno = ESTALE, Outcome::failed;
  if (guarded_by_backup(t->dir.get(), fd.get(), st)) return Outcome::failed;
  Outcome done =
      st.st_nlink == 1 ? replace_file(batch_of(e), t, fd.get(), st, key, d) : Outcome::in_place;
  if (done == Outcome::in_place)
    done = rewrite_in_place(*t, fd.get(), st, d) ? Outcome::done : Outcome::failed;
  return done;
}

// What the environment remembers a file read by directory and name under:
// no path, which never holds a NUL, is the same.
std::string key_in(uint64_t dir_dev, uint64_t dir_ino, const char *name) {
  return std::string("\0at:", 4) + std::to_string(dir_dev) + ":" + std::to_string(dir_ino) + "/" +
         name;
}

bool key_at(int dirfd, const char *name, std::string *key) {
  struct stat dir;
  if (name == nullptr) return errno = EINVAL, false;
  if (::fstat(dirfd, &dir) != 0) return false;
  *key = key_in(dir.st_dev, dir.st_ino, name);
  return true;
}

// Reads the file open at `in` into d (see dynRead), remembered under `key`.
// With `found`, only the file it names, and no larger than it allows
// (see dynReadFound); `*seen`, when given, gets the state read.
int32_t read_open_file(struct env *e, dyn *d, int in, const std::string &key, const dynFound *found,
                       struct stat *seen) {
  struct stat st;
  // Only a regular file, as the descriptor itself shows (the name may
  // have changed since the caller looked): a FIFO or a pipe may never
  // end, a directory is no text, and a device such as /dev/zero could be
  // read until memory runs out. The descriptor stays non-blocking: a
  // regular file whose read would wait (/proc/kmsg) fails with EAGAIN.
  if (::fstat(in, &st) != 0) return -1;
  if (found != nullptr && (static_cast<uint64_t>(st.st_dev) != found->dev ||
                           static_cast<uint64_t>(st.st_ino) != found->ino))
    return errno = ESTALE, -1;
  if (!S_ISREG(st.st_mode)) return errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL, -1;
  if (found != nullptr && st.st_size > found->max_size) return errno = EFBIG, -1;
  // A file that a cut rewrite may have torn, or that is being rewritten
  // now, is no text to work on.
  if (guarded_by_backup(-1, in, st)) return -1;
  dyn fresh;
  dynInit(nullptr, &fresh, 0);
  if (!read_to_end(in, st.st_size, &fresh)) {
    dynFree(nullptr, &fresh);
    return -1;
  }
  // The state before the read: a change made while reading shows as one.
  remember_read(e, key, st);
  if (seen != nullptr) *seen = st;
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

// Writes d to the file `t` (see dynWrite), remembered under `key`: 0 when
// written, 1 when staged in the environment's batch, -1 on failure.
int32_t write_target(struct env *e, const dyn *d, Target *t, const std::string &key) {
  Outcome done;
  if (t->exists) {
    done = write_existing(e, key, t, d);
  } else if (!unchanged_since_read(e, key, nullptr)) {
    errno = ESTALE;  // removed since it was read: not ours to bring back
    done = Outcome::failed;
  } else {
    done = create_file(*t, d) ? Outcome::done : Outcome::failed;
  }
  if (done == Outcome::staged) return 1;
  if (done != Outcome::done) return -1;
  struct stat now;
  if (::fstatat(t->dir.get(), t->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
    note_written(e, key, now);
  return 0;
}

// Finds the file to write with `find`. A file already staged in the
// environment's batch is refused (EBUSY): its staged bytes would replace
// the file after this write, or this write would find the file changed.
template <class Find>
bool find_for_write(struct env *e, Target *t, Find find) {
  if (!find(t)) return false;
  const WriteBatch *batch = batch_of(e);
  if (batch != nullptr && batch->holds(*t)) return errno = EBUSY, false;
  return true;
}

}  // namespace

extern "C" {

int32_t dynRead(struct env *e, dyn *d, const char *path) {
  return guarded(-1, [&]() -> int32_t {
    if (path == nullptr) return errno = EINVAL, -1;
    // Opening never waits: not for a FIFO's writer, nor for the holder of
    // a lease on the file (EAGAIN).
    Fd in(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return -1;
    return read_open_file(e, d, in.get(), path, nullptr, nullptr);
  });
}

int32_t dynReadAt(struct env *e, dyn *d, int32_t dirfd, const char *name) {
  return guarded(-1, [&]() -> int32_t {
    std::string key;
    if (!key_at(dirfd, name, &key)) return -1;
    if (!single_name(name)) return errno = EINVAL, -1;
    // The open itself refuses a link at the name (ELOOP) and tells a
    // missing one (ENOENT), as find_name_at would: a read needs no look at
    // the name first.
    Fd in(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return -1;
    return read_open_file(e, d, in.get(), key, nullptr, nullptr);
  });
}

int32_t dynReadFound(struct env *e, dyn *d, int32_t dirfd, const char *name, const dynFound *found,
                     struct stat *st) {
  return guarded(-1, [&]() -> int32_t {
    if (name == nullptr || found == nullptr || !single_name(name)) return errno = EINVAL, -1;
    // The directory's identity is the host's: no look at it per file.
    const std::string key = key_in(found->dir_dev, found->dir_ino, name);
    Fd in(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return -1;
    return read_open_file(e, d, in.get(), key, found, st);
  });
}

int32_t dynWrite(struct env *e, const dyn *d, const char *path) {
  return guarded(-1, [&]() -> int32_t {
    if (path == nullptr || path[0] == 0) return errno = ENOENT, -1;
    HeldSignals size_limit(HeldSignals::file_size);
    Target t;
    if (!find_for_write(e, &t, [path](Target *found) { return find_target(path, found); }))
      return -1;
    return write_target(e, d, &t, path);
  });
}

int32_t dynWriteAt(struct env *e, const dyn *d, int32_t dirfd, const char *name) {
  return guarded(-1, [&]() -> int32_t {
    std::string key;
    if (!key_at(dirfd, name, &key)) return -1;
    HeldSignals size_limit(HeldSignals::file_size);
    Target t;
    if (!find_for_write(e, &t,
                        [dirfd, name](Target *found) { return find_name_at(dirfd, name, found); }))
      return -1;
    return write_target(e, d, &t, key);
  });
}

int32_t dynBatchBegin(struct env *e) {
  if (!env_ready(e)) return errno = EINVAL, -1;
  if (batch_of(e) != nullptr) return errno = EBUSY, -1;
  WriteBatch *batch = new (std::nothrow) WriteBatch();
  if (batch == nullptr) return errno = ENOMEM, -1;
  set_batch(e, batch);
  return 0;
}

int32_t dynBatchCommit(struct env *e, int32_t *errors, int64_t count) {
  WriteBatch *batch = batch_of(e);
  if (batch == nullptr) return errno = EINVAL, -1;
  const int first = batch->land(e, errors, errors != nullptr ? count : 0);
  delete batch;
  set_batch(e, nullptr);
  return first == 0 ? 0 : (errno = first, -1);
}

int32_t dynBackupOf(struct env *, const char *path, dyn *where) {
  return guarded(-1, [&]() -> int32_t {
    Target t;
    if (path == nullptr || !find_target(path, &t) || !t.exists) return 1;
    Fd file(::openat(t.dir.get(), t.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    Backup left;
    if (!file.ok() || ::fstat(file.get(), &st) != 0 ||
        find_backup(t.dir.get(), file.get(), st, &left) == Guard::none || left.name.empty())
      return 1;
    const std::string at = backup_path(left);
    return assign(where, at.data(), static_cast<int64_t>(at.size())) ? 0 : -1;
  });
}

}  // extern "C"
