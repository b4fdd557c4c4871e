#include "project/ignore_rules.h"

#include <fnmatch.h>
#include <git2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/reasons.h"
#include "project/config_file_check.h"
#include "project/repository_owner.h"

namespace {

std::string git_failure(int status) {
  const git_error *e = git_error_last();
  return "depot git illisible : " +
         (e != nullptr && e->message != nullptr ? std::string(e->message) : std::to_string(status));
}

// Git's own limit on an ignore file: larger ones are no rules it keeps.
constexpr uint64_t kMaxIgnoreFileSize = 100 << 20;

// libgit2 opens each ignore file on its own, takes one it cannot open or
// read (permission, a read error, memory for a huge one) for an absent
// one, and would wait forever on a FIFO: one that another user left in a
// shared folder of the work tree, or that a repository's config names.
// Why the file at `path` must not be left to it, as an errno value; 0
// for one it reads whole, or that is absent, or a directory (which git
// takes for absent too).
int ignore_file_fault(const std::string &path) {
  const int fault = config_file_fault(path, kMaxIgnoreFileSize);
  return fault == EISDIR ? 0 : fault;
}

std::string base_name(const std::string &relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

IgnoreRules::IgnoreRules(std::vector<std::string> excludes) : excludes_(std::move(excludes)) {
  git_libgit2_init();
  // find_repository() checks who owns a repository before libgit2 reads
  // any of it, with git's whole rule; libgit2 1.5 checks after reading its
  // config, and refuses what safe.directory = * trusts.
  [[maybe_unused]] static const int checked_before_open =
      git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
}

IgnoreRules::~IgnoreRules() {
  for (auto &[root, tree] : trees_) git_repository_free(tree.repo);
  git_libgit2_shutdown();
}

IgnoreRules::Tree &IgnoreRules::tree_of(const std::string &root, bool named) {
  const auto known = trees_.find({root, named});
  if (known != trees_.end()) return known->second;
  Tree &tree = trees_[{root, named}];
  const std::unique_ptr<char, decltype(&free)> real(realpath(root.c_str(), nullptr), &free);
  if (real == nullptr) return tree;  // the walk reports a root it cannot read
  if (!open_repository(root, real.get(), tree) || tree.repo == nullptr) return tree;
  const char *workdir = git_repository_workdir(tree.repo);
  const std::string dir = std::string(real.get()) + "/";
  if (workdir == nullptr || dir.rfind(workdir, 0) != 0) {
    // A bare repository, or a root inside .git: no work tree rules.
    git_repository_free(tree.repo);
    tree.repo = nullptr;
    return tree;
  }
  tree.prefix = dir.substr(std::string_view(workdir).size());
  tree.workdir = workdir;
  if (!repository_rules_readable(tree) || !ignore_files_readable(tree, tree.prefix)) {
    tree.failed = true;
    return tree;
  }
  int ignored = 0;
  if (named && !tree.prefix.empty() &&
      git_ignore_path_is_ignored(&ignored, tree.repo, tree.prefix.c_str()) == 0 && ignored) {
    // A directory named on the command line is walked even where git
    // ignores it, as a file named there is formatted; git's rules, which
    // would skip all it holds, are left out of that walk.
    git_repository_free(tree.repo);
    tree.repo = nullptr;
  }
  return tree;
}

bool IgnoreRules::open_repository(const std::string &root, const std::string &real, Tree &tree) {
  FoundRepository found;
  int status = find_repository(real, &found);
  if (status == 0 && found.open_at.empty()) return true;
  if (status == 0 && !found.trusted) {
    tree.failed = true;
    errors_.push_back({root, "depot git d'un autre utilisateur (safe.directory)"});
    return false;
  }
  // A repository is there: any failure now, "not found" included, is one
  // to report.
  if (status == 0)
    status = git_repository_open_ext(&tree.repo, found.open_at.c_str(),
                                     GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (status != 0) {
    tree.failed = true;
    errors_.push_back({root, git_failure(status)});
    return false;
  }
  return true;
}

bool IgnoreRules::excluded(const std::string &relative) const {
  const std::string base = base_name(relative);
  for (const std::string &glob : excludes_)
    if (fnmatch(glob.c_str(), relative.c_str(), FNM_PATHNAME) == 0 ||
        fnmatch(glob.c_str(), base.c_str(), 0) == 0)
      return true;
  return false;
}

bool IgnoreRules::repository_rules_readable(Tree &tree) {
  std::vector<std::string> files{std::string(git_repository_path(tree.repo)) + "info/exclude"};
  git_config *config = nullptr;
  git_buf excludes = GIT_BUF_INIT;
  if (git_repository_config_snapshot(&config, tree.repo) == 0 &&
      git_config_get_path(&excludes, config, "core.excludesFile") == 0)
    files.emplace_back(excludes.ptr);
  git_buf_dispose(&excludes);
  git_config_free(config);
  for (const std::string &file : files)
    if (const int fault = ignore_file_fault(file); fault != 0) {
      errors_.push_back({file, reason_of(fault)});
      return false;
    }
  return true;
}

bool IgnoreRules::ignore_files_readable(Tree &tree, const std::string &in_tree) {
  // The .gitignore of each folder from the work tree's top down to the
  // entry's own, each looked at once.
  bool readable = true;
  for (size_t end = 0; end != std::string::npos; end = in_tree.find('/', end + 1)) {
    const std::string folder = in_tree.substr(0, end == 0 ? 0 : end + 1);
    const auto [known, added] = tree.ignore_files.try_emplace(folder, true);
    if (added) {
      const std::string file = tree.workdir + folder + ".gitignore";
      if (const int fault = ignore_file_fault(file); fault != 0) {
        known->second = false;
        errors_.push_back({file, reason_of(fault)});
      }
    }
    readable = readable && known->second;
  }
  return readable;
}

bool IgnoreRules::git_ignores(const std::string &root, Tree &tree, const std::string &relative,
                              bool directory) {
  if (tree.repo == nullptr) return false;
  // A trailing slash lets the rules that name directories only apply.
  const std::string in_tree = tree.prefix + relative + (directory ? "/" : "");
  if (!ignore_files_readable(tree, in_tree)) return true;
  int ignored = 0;
  if (const int status = git_ignore_path_is_ignored(&ignored, tree.repo, in_tree.c_str());
      status != 0) {
    errors_.push_back({root + "/" + relative, git_failure(status)});
    return true;
  }
  return ignored != 0;
}

bool IgnoreRules::settings_ignore(const std::string &path) {
  PathSettings settings;
  std::string config, reason;
  if (!settings_for(path, &settings, &config, &reason)) {
    // A .editorconfig that cannot be read might mark the file ignored: the
    // file is left alone, and the fault said once for all it governs.
    const std::string &at = config.empty() ? path : config;
    if (unreadable_configs_.insert(at).second) errors_.push_back({at, reason});
    return true;
  }
  walked_[path] = settings;
  return settings.ignored;
}

const PathSettings *IgnoreRules::walked_settings(const std::string &path) const {
  const auto found = walked_.find(path);
  return found == walked_.end() ? nullptr : &found->second;
}

bool IgnoreRules::skips(const std::string &root, const std::string &relative, bool directory) {
  return skips_below(root, relative, directory, true);
}

bool IgnoreRules::skips_below(const std::string &root, const std::string &relative, bool directory,
                              bool named) {
  if (excluded(relative)) return true;
  Tree &tree = tree_of(root, named);
  if (tree.failed) return true;
  if (git_ignores(root, tree, relative, directory)) return true;
  return !directory && settings_ignore(root + (root.back() == '/' ? "" : "/") + relative);
}

bool IgnoreRules::skips_file(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path full = fs::absolute(path, failed).lexically_normal();
  const fs::path here = fs::current_path(failed);
  if (failed) return false;
  const fs::path below = full.lexically_relative(here);
  if (!below.empty() && *below.begin() != "..")
    return skips_below(".", below.string(), false, false);
  return skips_below(full.parent_path().string(), full.filename().string(), false, false);
}
