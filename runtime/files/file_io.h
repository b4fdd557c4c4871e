// Descriptor-level building blocks of dynRead and dynWrite: an owned
// descriptor, whole reads and writes, flushes, and temporary files that
// carry no name until they are complete.
#ifndef KIV_FILE_IO_H
#define KIV_FILE_IO_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "kiv.h"

namespace kiv {

// Owns a descriptor: closes it when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd &&o) noexcept : fd_(o.release()) {}
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Writes the n bytes at p at offset `off`, whole.
bool write_all_at(int fd, const char *p, int64_t n, int64_t off);
// Writes the whole text of d at the start of a file that is empty.
bool write_text(int fd, const dyn *d);
// d := the bytes of fd from its current offset to its end; d is made from
// scratch with room for `size_hint` bytes first. False on a read error or
// when memory runs out (d then holds what was read so far).
bool read_to_end(int fd, int64_t size_hint, dyn *d);
// True for the errors of making a name in a directory the caller may not
// change (its rights, a sticky bit, a read-only mount).
bool cannot_make_names(int err);
// Flushes a directory, so that a name made or removed in it lasts.
void sync_dir(int dirfd);

// True for a file of a kernel interface (/proc, /sys and the like): its
// "content" is a control, which no rewrite may touch and no backup keep.
bool is_kernel_interface(int fd);

// Two snapshots of one file, compared for a change of content: the same
// inode, size, modification and change time.
bool same_file_state(const struct stat &a, const struct stat &b);

// A new regular file in the directory dirfd, for bytes that take a name
// only once complete. Where the file system allows, it has no name at all
// (O_TMPFILE), so that a process killed meanwhile leaves nothing behind;
// elsewhere it has a random name, removed again by the destructor unless
// it was published. Such a name, and the one a file without a name takes
// for a moment on its way to replacing another (publish), is ".kiv-" and
// twelve lowercase letters or digits.
//
// The file is locked (an open-file-description write lock on the whole
// file) from its opening to its closing, which the end of the process
// does too: a name of this shape that nobody holds was left by a process
// killed on its way, and holds the complete new bytes of a file that kept
// its old ones.
class TempFile {
 public:
  // Opens one with permission bits `mode` (less the umask); ok() tells
  // whether that worked, errno why not.
  TempFile(int dirfd, mode_t mode);
  ~TempFile();
  TempFile(TempFile &&o) noexcept
      : dirfd_(o.dirfd_), fd_(std::move(o.fd_)), name_(std::move(o.name_)), locked_(o.locked_) {
    o.name_.clear();
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  // False where the file system keeps no such locks: the file is written
  // all the same, but a name of it is not told from one left by a kill.
  bool locked() const { return locked_; }
  // True when the file has a name of its own (no unnamed files here): a
  // process killed while it lives leaves that name behind.
  bool named() const { return !name_.empty(); }
  // Gives the complete file the name `name` in the directory, replacing
  // what holds that name when `replace` is set, failing with EEXIST
  // otherwise. Catchable signals wait meanwhile, so that a name of the
  // temporary file's own never outlives this call.
  bool publish(const std::string &name, bool replace);

 private:
  bool link_as(const std::string &name);
  int dirfd_;
  Fd fd_;
  std::string name_;  // empty while the file has no name
  bool locked_ = false;
};

// A name of `prefix` and random letters, unpredictable to other users.
std::string random_name(const char *prefix);

}  // namespace kiv

#endif
