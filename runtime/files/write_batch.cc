// Landing the writes of a batch: one flush for all the new files, then the
// renames, then one flush for all the directories.
#include "write_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "file_replace.h"
#include "files_read.h"

namespace kiv {

namespace {

// Flushes the whole file system that holds the open file `fd`: every
// change made to it so far, data and names, is on the disk when this
// returns true. One flush serves every file of a batch, where a flush of
// each file would wait for the disk once per file. False where the system
// cannot do it, or a writeback on that file system failed since `fd` was
// opened (the caller then flushes file by file, which tells which one).
bool flush_file_system(int fd) {
#if defined(__linux__)
  return ::syncfs(fd) == 0;
#else
  (void)fd;
  return false;
#endif
}

// After its file system was flushed: whether the writeback of the new file
// open at `fd` met an error. Where that cannot be asked, the file is
// flushed on its own, which answers too.
bool written_without_error(int fd) {
#if defined(__linux__)
  const unsigned wait_all =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(fd, 0, 0, wait_all) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL && errno != ESPIPE && errno != EOPNOTSUPP) return false;
#endif
  return ::fsync(fd) == 0;
}

int error_or_io(int error) { return error != 0 ? error : EIO; }

}  // namespace

bool WriteBatch::stage(StagedWrite &&w) {
  struct stat st;
  if (::fstat(w.temp.fd(), &st) != 0) return false;
  try {
    w.volume = volumes_.size();
    for (size_t v = 0; v < volumes_.size(); ++v)
      if (volumes_[v].dev == st.st_dev) w.volume = v;
    if (w.volume == volumes_.size()) volumes_.push_back(Volume{st.st_dev, staged_.size(), false});
    try {
      staged_.push_back(std::move(w));
    } catch (const std::bad_alloc &) {
      if (volumes_.back().first == staged_.size()) volumes_.pop_back();
      throw;
    }
  } catch (const std::bad_alloc &) {
    return errno = ENOMEM, false;
  }
  return true;
}

bool WriteBatch::holds(const Target &t) const {
  if (!t.exists) return false;
  for (const StagedWrite &w : staged_)
    if (w.st.st_dev == t.st.st_dev && w.st.st_ino == t.st.st_ino) return true;
  return false;
}

int WriteBatch::land(struct env *e, int32_t *errors, int64_t count) {
  // The writeback of each new file began as it was written: flushing now
  // mostly waits for what is under way.
  for (Volume &v : volumes_) v.flushed = flush_file_system(staged_[v.first].temp.fd());
  for (StagedWrite &w : staged_) {
    const bool flushed =
        volumes_[w.volume].flushed ? written_without_error(w.temp.fd()) : ::fsync(w.temp.fd()) == 0;
    if (!flushed) w.error = error_or_io(errno);
  }
  // No file takes its new name before every new file is on the disk.
  for (StagedWrite &w : staged_)
    if (w.error == 0 && rename_replacement(w.target, w.st, &w.temp) != Outcome::done)
      w.error = error_or_io(errno);
  for (Volume &v : volumes_) v.flushed = flush_file_system(staged_[v.first].temp.fd());
  for (StagedWrite &w : staged_)
    if (w.error == 0 && !volumes_[w.volume].flushed) sync_dir(w.target.dir.get());
  int first = 0;
  for (size_t i = 0; i < staged_.size(); ++i) {
    StagedWrite &w = staged_[i];
    struct stat now;
    if (w.error == 0 &&
        ::fstatat(w.target.dir.get(), w.target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
      note_written(e, w.key, now);
    if (w.error != 0 && first == 0) first = w.error;
    if (static_cast<int64_t>(i) < count) errors[i] = w.error;
  }
  staged_.clear();
  volumes_.clear();
  return first;
}

WriteBatch *batch_of(struct env *e) {
  return e != nullptr ? reinterpret_cast<WriteBatch *>(static_cast<intptr_t>(e->batch)) : nullptr;
}

void set_batch(struct env *e, WriteBatch *batch) {
  e->batch = static_cast<int64_t>(reinterpret_cast<intptr_t>(batch));
}

}  // namespace kiv
