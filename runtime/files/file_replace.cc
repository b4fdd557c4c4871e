// A file's content replaced by a new file renamed over it.
#include "file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_metadata.h"

namespace kiv {

Outcome write_replacement(int fd, const struct stat &st, const dyn *d, TempFile *temp) {
  if (!temp->ok()) return cannot_make_names(errno) ? Outcome::in_place : Outcome::failed;
  if (!copy_metadata(fd, st, temp->fd())) return Outcome::in_place;
  if (!write_text(temp->fd(), d)) return Outcome::failed;
  // Writing may have cleared set-ID bits that the caller may not keep.
  if (!same_owner_and_mode(temp->fd(), st) &&
      (::fchmod(temp->fd(), st.st_mode & 07777) != 0 || !same_owner_and_mode(temp->fd(), st)))
    return Outcome::in_place;
  return Outcome::done;
}

Outcome rename_replacement(const Target &t, const struct stat &st, TempFile *temp) {
  struct stat now;
  if (::fstatat(t.dir.get(), t.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file_state(now, st)) {
    errno = ESTALE;
    return Outcome::failed;
  }
  if (!temp->publish(t.name, true))
    return cannot_make_names(errno) ? Outcome::in_place : Outcome::failed;
  return Outcome::done;
}

}  // namespace kiv
