// A folder that only this user can enter, for copies of files that a
// library reads by path alone: what it reads there is what kiv checked,
// since no one else can change it.
#ifndef KIV_PROJECT_PRIVATE_FOLDER_H
#define KIV_PROJECT_PRIVATE_FOLDER_H

#include <signal.h>

#include <string>
#include <vector>

#include "common/descriptor.h"

// Owns the folder, made with mkdtemp (mode 0700) under $XDG_RUNTIME_DIR,
// else $TMPDIR, else /dev/shm (a sticky folder, as /tmp), else /tmp, and
// all that was written in it: the destructor
// removes them. For as long as one lives, the calling thread holds back
// the signals that would end the process, which then act once the folder
// is gone; so have one live only for the few calls that need it.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder &) = delete;
  PrivateFolder &operator=(const PrivateFolder &) = delete;

  // 0, or why the folder could not be made, as an errno value.
  int error() const { return error_; }
  // The folder's absolute path, not ending in '/'.
  const std::string &path() const { return path_; }

  // Writes `bytes` as the new file `relative` ("a/b/name": no "", "." or
  // ".." among its names) in the folder, making the folders on its way.
  // Returns 0, or why it could not, as an errno value.
  int write(const std::string &relative, const std::string &bytes);

 private:
  int make_folders_to(const std::string &relative);

  sigset_t held_back_;  // the thread's signal mask before
  int error_ = 0;
  std::string path_;
  Descriptor dir_;
  struct Made {
    std::string name;  // relative
    bool folder;
  };
  std::vector<Made> made_;  // in the order made
};

#endif
