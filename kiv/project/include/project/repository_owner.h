// The git repository around a folder, found as git finds it, and whether
// its owner lets this user read it. libgit2 reads a repository's config,
// and every file that config includes, before it checks who owns the
// repository, and its search reads a .git file or a commondir whole,
// whoever owns it: another user's repository in a shared folder could make
// it wait forever on a FIFO, or read a huge file, unless kiv finds the
// repository itself and refuses it first.
#ifndef KIV_PROJECT_REPOSITORY_OWNER_H
#define KIV_PROJECT_REPOSITORY_OWNER_H

#include <string>

struct GitCalls;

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

// The repository around the folder `real` (a real path), searched from it
// up to the top of its file system. Of a repository's files it reads only
// a .git file and a commondir, each once its owner is known to be trusted,
// and each of at most 1 MiB, as git; it initializes libgit2 only to read
// the user's configuration, for a repository not the user's. Returns true;
// false, with what to print after "kiv fmt: FOLDER: " in `*reason`, when
// the repository or the user's configuration cannot be read.
bool find_repository(const std::string &real, FoundRepository *found, std::string *reason);

// What to print after "kiv fmt: FOLDER: " when the call of libgit2 `git`
// loaded failed with `status` (its git_error_last() saying why).
std::string git_failure(const GitCalls &git, int status);

#endif
