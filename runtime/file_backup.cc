// Naming, writing and removing the backup of a file rewritten in place.
#include "file_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kiv {

namespace {

// Where the backup goes when the file's own directory cannot be written:
// a directory that survives a restart, unlike /tmp on many systems.
constexpr const char *kSpareDir = "/var/tmp";

std::string beside_name(const struct stat &st) {
  return ".kiv-backup-" + std::to_string(st.st_ino);
}

std::string spare_name(const struct stat &st) {
  return "kiv-backup-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

bool name_taken(int dirfd, const std::string &name) {
  struct stat st;
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

Fd open_dir(int from, const char *path) {
  return Fd(::openat(from, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool write_backup_in(Fd dir, const std::string &name, const dyn *old, Backup *made) {
  TempFile temp(dir.get(), 0600);
  if (!temp.ok() || !write_text(temp.fd(), old) || ::fsync(temp.fd()) != 0 ||
      !temp.publish(name, false))
    return false;
  sync_dir(dir.get());
  made->dir = std::move(dir);
  made->name = name;
  return true;
}

}  // namespace

bool find_backup(int dirfd, const struct stat &st, Backup *found) {
  // A name we cannot look at counts as taken: better a refusal than a
  // backup destroyed.
  if (name_taken(dirfd, beside_name(st))) {
    found->dir = open_dir(dirfd, ".");
    found->name = beside_name(st);
    return true;
  }
  Fd spare = open_dir(AT_FDCWD, kSpareDir);
  if (spare.ok() && name_taken(spare.get(), spare_name(st))) {
    found->dir = std::move(spare);
    found->name = spare_name(st);
    return true;
  }
  return false;
}

bool make_backup(int dirfd, const struct stat &st, const dyn *old, Backup *made) {
  if (write_backup_in(open_dir(dirfd, "."), beside_name(st), old, made)) return true;
  if (!cannot_make_names(errno)) return false;
  Fd spare = open_dir(AT_FDCWD, kSpareDir);
  return spare.ok() && write_backup_in(std::move(spare), spare_name(st), old, made);
}

void drop_backup(Backup *b) {
  if (b->name.empty()) return;
  if (::unlinkat(b->dir.get(), b->name.c_str(), 0) == 0) sync_dir(b->dir.get());
  b->name.clear();
}

}  // namespace kiv
