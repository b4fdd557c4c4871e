#include "project/torn_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "common/reasons.h"
#include "common/record.h"
#include "common/translation.h"
#include "text/thread_environment.h"

std::string refusal_reason(struct env *e, const std::string &path, int error) {
  if (error != EEXIST) return reason_of(error);
  Record backup(e);
  if (dynBackupOf(e, path.c_str(), backup.get()) != 0)
    return translated(
        "mise a jour interrompue, fichier peut-etre incomplet");  // its backup is gone
  return translated_with("copie de secours d'une mise a jour interrompue : '%s'", {backup.view()});
}

namespace {

// The extended attribute that dynWrite leaves on a file whose rewrite in
// place was cut (kiv.h), naming the backup.
constexpr char kRewriteMark[] = "user.kiv.rewrite";

enum class Mark {
  none,    // no mark, no regular file, or none to be seen
  set,     // the file carries the mark
  unkept,  // a regular file on a file system that keeps no marks
};

Mark mark_of(const std::string &path) {
  // The mark is the inode's, not the bytes': the file is never read nor
  // opened for reading, so that a name that holds gigabytes, a FIFO or a
  // device (or becomes one after any check) costs nothing and never waits.
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return Mark::none;
  Mark mark = Mark::none;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A descriptor that only locates its file takes no attribute calls:
    // its name under /proc does.
    const std::string located = "/proc/self/fd/" + std::to_string(fd);
    if (getxattr(located.c_str(), kRewriteMark, nullptr, 0) >= 0)
      mark = Mark::set;
    else if (errno == ENOTSUP || errno == EOPNOTSUPP)
      mark = Mark::unkept;
  }
  close(fd);
  return mark;
}

}  // namespace

std::string torn_file_reason(const std::string &path) {
  struct env *const e = thread_environment();
  const Mark mark = mark_of(path);
  // Where files keep no mark, the backup alone tells of a cut rewrite.
  Record backup(e);
  if (mark == Mark::none ||
      (mark == Mark::unkept && dynBackupOf(e, path.c_str(), backup.get()) != 0))
    return {};
  return refusal_reason(e, path, EEXIST);
}
