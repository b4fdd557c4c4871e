#include "project/repository_owner.h"

#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/reasons.h"
#include "common/translation.h"
#include "project/config_file_check.h"

GitLibrary::GitLibrary() { git_libgit2_init(); }

GitLibrary::~GitLibrary() { git_libgit2_shutdown(); }

namespace {

// Root's folders count as the user's own, as git and libgit2 take them:
// none but the administrator could have put them there.
bool owned_here(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0);
}

std::string dot_git_of(const std::string &folder) {
  return folder + (folder == "/" ? ".git" : "/.git");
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

// Git's own bound on a .git file; a commondir, one line too, gets the same.
constexpr uint64_t kMaxLinkFileSize = 1 << 20;

std::string parent_of(const std::string &folder) {
  return folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
}

// `named` (as a .git file or a commondir gives it) from the folder `from`.
std::string joined(const std::string &from, const std::string &named) {
  return !named.empty() && named[0] == '/' ? named : from + "/" + named;
}

std::string trimmed(const std::string &text) {
  const size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The search, as libgit2's: a candidate for a git folder, and the files on
// the way to it that must be trusted before any of it is read.
class Search {
 public:
  Search(FoundRepository *found, std::string *reason) : found_(found), reason_(reason) {}

  // Whether the search ends at the folder `folder`: at a repository (in
  // `*found_`), or at a failure (false in `*ok`).
  bool ends_at(const std::string &folder, bool *ok) {
    const std::string dot_git = dot_git_of(folder);
    struct stat st;
    if (stat(dot_git.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode) && ends_at_git_folder(dot_git, folder, "", ok)) return true;
      if (S_ISREG(st.st_mode) && ends_at_git_file(dot_git, folder, ok)) return true;
    }
    return ends_at_git_folder(folder, "", "", ok);
  }

 private:
  bool fail(const std::string &path, int error) {
    *reason_ = translated_with("depot git illisible : %s", {path + ": " + reason_of(error)});
    return false;
  }

  // Reads the one line of `path`, or fails.
  bool read_link_file(const std::string &path, std::string *line) {
    std::optional<std::string> bytes;
    if (const int fault = read_config_file(path, kMaxLinkFileSize, &bytes); fault != 0)
      return fail(path, fault);
    *line = trimmed(bytes.value_or(""));
    return true;
  }

  bool trusted(const std::string &gitdir, const std::string &top, const std::string &git_file,
               bool *ok) {
    bool trusted = owned_here(gitdir) && (top.empty() || owned_here(top)) &&
                   (git_file.empty() || owned_here(git_file)) &&
                   (top.empty() || owned_here(dot_git_of(top)));
    // A repository without a work tree goes by its git folder's name.
    if (!trusted) {
      GitLibrary git;
      const int status = named_safe(top.empty() ? gitdir : top, &trusted);
      if (status != 0) *ok = false, *reason_ = git_failure(status);
    }
    return trusted;
  }

  // Whether `gitdir` is a git folder, for the work tree `top` ("" for none)
  // that the .git file `git_file` (or "") led to: a HEAD file, and objects
  // and refs folders where its commondir says, when it has one. A
  // repository that may not be read ends the search, refused, before
  // its commondir is.
  bool ends_at_git_folder(const std::string &gitdir, const std::string &top,
                          const std::string &git_file, bool *ok) {
    if (!is_file(gitdir + "/HEAD")) return false;
    const std::string commondir = gitdir + "/commondir";
    struct stat st;
    const bool has_commondir = lstat(commondir.c_str(), &st) == 0;
    if (!has_commondir && !(is_dir(gitdir + "/objects") && is_dir(gitdir + "/refs"))) return false;
    found_->open_at = top.empty() ? gitdir : top;
    found_->trusted = trusted(gitdir, top, git_file, ok);
    if (!*ok || !found_->trusted || !has_commondir) return true;
    std::string named;
    if (!read_link_file(commondir, &named)) return *ok = false, true;
    const std::string common = joined(gitdir, named);
    if (is_dir(common + "/objects") && is_dir(common + "/refs")) return true;
    *found_ = {};
    return false;
  }

  // The .git file `git_file` of the folder `top`: read once trusted, it
  // names the git folder.
  bool ends_at_git_file(const std::string &git_file, const std::string &top, bool *ok) {
    if (!owned_here(git_file) || !owned_here(top)) {
      // Another user's: refused unread, unless the user trusts the folder.
      found_->open_at = top;
      found_->trusted = trusted(git_file, top, git_file, ok);
      if (!*ok || !found_->trusted) return true;
      *found_ = {};
    }
    std::string line;
    if (!read_link_file(git_file, &line)) return *ok = false, true;
    constexpr std::string_view kPrefix = "gitdir:";
    if (line.size() <= kPrefix.size() || line.compare(0, kPrefix.size(), kPrefix) != 0) {
      *reason_ = translated_with("depot git illisible : %s",
                                 {git_file + ": " + translated("fichier .git mal forme")});
      return *ok = false, true;
    }
    const size_t start = line.find_first_not_of(" \t\r\n\v\f", kPrefix.size());
    const std::string gitdir = joined(top, line.substr(start));
    // One that leads nowhere ends the search with no repository, as in
    // libgit2.
    if (!is_dir(gitdir)) return true;
    return ends_at_git_folder(gitdir, top, git_file, ok);
  }

  FoundRepository *found_;
  std::string *reason_;
};

}  // namespace

std::string git_failure(int status) {
  const git_error *e = git_error_last();
  return translated_with(
      "depot git illisible : %s",
      {e != nullptr && e->message != nullptr ? std::string(e->message) : std::to_string(status)});
}

bool find_repository(const std::string &real, FoundRepository *found, std::string *reason) {
  *found = {};
  struct stat start;
  if (stat(real.c_str(), &start) != 0) return true;
  Search search(found, reason);
  bool ok = true;
  // As libgit2 without GIT_REPOSITORY_OPEN_CROSS_FS: the search stays on
  // the folder's own file system.
  for (std::string folder = real;; folder = parent_of(folder)) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || st.st_dev != start.st_dev) return true;
    if (search.ends_at(folder, &ok)) return ok;
    if (folder == "/") return true;
  }
}
