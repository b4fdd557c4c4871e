// Finding the file a path names, as a directory descriptor and a name in
// it, so that no step depends on the length of the resolved path.
#ifndef KIV_FILE_TARGET_H
#define KIV_FILE_TARGET_H

#include <sys/stat.h>

#include <string>

#include "file_io.h"

namespace kiv {

// The file a path names once its symbolic links are followed.
struct Target {
  Fd dir;            // the directory that holds the name (O_PATH)
  std::string name;  // the name there: never a symbolic link
  bool exists = false;
  struct stat st {};  // what the name held when found, when it exists
};

// Follows `path` through its symbolic links, each resolved from the
// directory of the link, to the name that holds the file. A missing last
// name is found (exists false) only when `path` itself names no link: a
// dangling link is an error. Where links were followed, the kernel must
// reach the same file through `path` (its rules on links apply): ESTALE
// when it reaches another one, its own error when it refuses. False with
// errno set on failure.
bool find_target(const char *path, Target *t);

// Whether `name` is a single name in a directory: not empty, no '/',
// neither "." nor "..".
bool single_name(const char *name);

// The file `name` in the directory `dirfd`, a single name that is no
// symbolic link (ELOOP) and no "." or ".." (EINVAL); a missing one is
// found (exists false). False with errno set on failure.
bool find_name_at(int dirfd, const char *name, Target *t);

// A text that names the directory descriptor `dirfd` for messages: its
// path, or "." when the system cannot tell.
std::string describe_dir(int dirfd);

}  // namespace kiv

#endif
