// The git repository around a folder, found as git finds it without
// reading its config, and whether its owner lets this user read it.
// libgit2 reads a repository's config, and every file that config
// includes, before it checks who owns the repository: another user's
// repository in a shared folder could make it wait forever on a FIFO, or
// read a huge file, unless it is refused first.
#ifndef KIV_PROJECT_REPOSITORY_OWNER_H
#define KIV_PROJECT_REPOSITORY_OWNER_H

#include <string>

struct FoundRepository {
  // Where libgit2 opens the repository without searching again: the top
  // folder of its work tree, or its git folder when the search met that
  // first (a bare repository, or a folder inside the git folder). Empty
  // when no repository holds the folder.
  std::string open_at;
  // Git's rule: the work tree's top, its .git and the git folder belong
  // to this user or to root, or the user's own git configuration (never
  // the repository's) names the work tree in safe.directory.
  bool trusted = false;
};

// The repository around the folder `real` (a real path). Returns 0, or
// libgit2's status when the search or the user's configuration could not
// be read (git_error_last() says why). libgit2 must be initialized.
int find_repository(const std::string &real, FoundRepository *found);

#endif
