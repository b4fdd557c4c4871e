#include "project/repository_owner.h"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Root's folders count as the user's own, as git and libgit2 take them:
// none but the administrator could have put them there.
bool owned_here(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0);
}

bool same_file(const struct stat &st, const struct stat &file) {
  return st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

std::string dot_git_of(const std::string &folder) {
  return folder + (folder == "/" ? ".git" : "/.git");
}

// The folder from `real` upward whose .git led libgit2's search to
// `gitdir`, looked at in the search's order (F/.git, then F itself); the
// search stops at the first .git that is a file. Empty when the search met
// `gitdir` itself first.
std::string work_tree_top(std::string real, const std::string &gitdir) {
  struct stat found, st;
  if (stat(gitdir.c_str(), &found) != 0) return "";
  for (;;) {
    if (stat(dot_git_of(real).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || same_file(st, found)))
      return real;
    if ((stat(real.c_str(), &st) == 0 && same_file(st, found)) || real == "/") return "";
    real.erase(std::max<size_t>(real.rfind('/'), 1));
  }
}

struct SafeDirectory {
  const std::string &path;
  bool trusted;
};

// One safe.directory value, in the order git reads them (the system's
// file first, the user's last): an empty value forgets those before it.
int take_safe_directory(const git_config_entry *entry, void *payload) {
  SafeDirectory &safe = *static_cast<SafeDirectory *>(payload);
  const char *value = entry->value;
  if (value == nullptr || *value == '\0') {
    safe.trusted = false;
  } else if (std::strcmp(value, "*") == 0) {
    safe.trusted = true;
  } else {
    git_buf named = GIT_BUF_INIT;  // "~/" expanded
    if (git_config_parse_path(&named, value) == 0 && safe.path == named.ptr) safe.trusted = true;
    git_buf_dispose(&named);
  }
  return 0;
}

// Whether the user's global and system configuration trust the repository
// known by `path`; libgit2's default configuration holds no repository's.
int named_safe(const std::string &path, bool *trusted) {
  git_config *config = nullptr;
  if (const int status = git_config_open_default(&config); status != 0) return status;
  SafeDirectory safe{path, false};
  const int status = git_config_get_multivar_foreach(config, "safe.directory", nullptr,
                                                     take_safe_directory, &safe);
  git_config_free(config);
  *trusted = safe.trusted;
  return status == GIT_ENOTFOUND ? 0 : status;
}

}  // namespace

int find_repository(const std::string &real, FoundRepository *found) {
  *found = {};
  git_buf gitdir = GIT_BUF_INIT;  // ends in '/'
  // The search reads no config; of the repository's files it opens only a
  // .git that is a regular file.
  int status = git_repository_discover(&gitdir, real.c_str(), 0, nullptr);
  if (status == 0) {
    const std::string top = work_tree_top(real, gitdir.ptr);
    found->open_at = top.empty() ? gitdir.ptr : top;
    found->trusted =
        owned_here(gitdir.ptr) && (top.empty() || (owned_here(top) && owned_here(dot_git_of(top))));
    // A repository without a work tree goes by its git folder's name.
    const std::string name = top.empty() ? std::string(gitdir.ptr, gitdir.size - 1) : top;
    if (!found->trusted) status = named_safe(name, &found->trusted);
  }
  git_buf_dispose(&gitdir);
  return status == GIT_ENOTFOUND ? 0 : status;
}
