#include "project/ignore_rules.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/reasons.h"
#include "common/translation.h"
#include "project/config_file_check.h"
#include "project/git_calls.h"
#include "project/git_library.h"

namespace {

// Git's own limit on an ignore file: larger ones are no rules it keeps.
constexpr uint64_t kMaxIgnoreFileSize = 100 << 20;

// Reads the ignore file at `path`, whose patterns are those of the work
// tree's folder `base`, into `*file`: no patterns when it is absent or a
// directory (which git takes for absent too). Returns 0, or why it cannot
// be read, as an errno value: libgit2 would have taken one it cannot read
// for an absent one, where git's rules might protect files.
int read_ignore_file(const std::string &path, const std::string &base,
                     std::unique_ptr<GitIgnoreFile> *file) {
  std::optional<std::string> bytes;
  if (const int fault = read_config_file(path, kMaxIgnoreFileSize, &bytes);
      fault != 0 && fault != EISDIR)
    return fault;
  *file = std::make_unique<GitIgnoreFile>(bytes.value_or(""), base);
  return 0;
}

// The excludes file git reads when core.excludesFile names none.
std::string default_excludes_file() {
  if (const char *config = getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
    return std::string(config) + "/git/ignore";
  if (const char *home = getenv("HOME"); home != nullptr)
    return std::string(home) + "/.config/git/ignore";
  return "";
}

std::string base_name(const std::string &relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// The folder that holds the entry at `path` ("" or ending in '/').
std::string folder_of(const std::string &path) {
  const size_t slash =
      path.rfind('/', path.empty() || path.back() != '/' ? std::string::npos : path.size() - 2);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

using Repository = std::unique_ptr<git_repository, decltype(&git_repository_free)>;

}  // namespace

IgnoreRules::IgnoreRules(std::vector<std::string> excludes) : excludes_(std::move(excludes)) {}

IgnoreRules::Tree &IgnoreRules::tree_of(const std::string &root, bool named) {
  std::map<std::string, Tree> &trees = trees_[named ? 1 : 0];
  const auto known = trees.find(root);
  if (known != trees.end()) return known->second;
  Tree &tree = trees[root];
  const std::unique_ptr<char, decltype(&free)> real(realpath(root.c_str(), nullptr), &free);
  if (real == nullptr) return tree;  // the walk reports a root it cannot read
  if (!read_repository(root, real.get(), tree) || !tree.in_work_tree || tree.prefix.empty())
    return tree;
  // The root's own .gitignore is read with what it holds: a root that
  // cannot be read is the walk's to report, as outside a work tree.
  std::vector<const GitIgnoreFile *> files;
  if (!ignore_files_to(tree, folder_of(tree.prefix), &files)) {
    tree.failed = true;
    return tree;
  }
  // A directory named on the command line is walked even where git
  // ignores it, as a file named there is formatted; git's rules, which
  // would skip all it holds, are left out of that walk.
  if (named && git_ignores(tree, tree.prefix.substr(0, tree.prefix.size() - 1), true))
    tree.in_work_tree = false;
  return tree;
}

bool IgnoreRules::read_repository(const std::string &root, const std::string &real, Tree &tree) {
  FoundRepository found;
  std::string reason;
  if (!find_repository(real, &found, &reason)) {
    tree.failed = true;
    errors_.push_back({root, reason});
    return false;
  }
  if (found.open_at.empty()) return true;
  if (!found.trusted) {
    tree.failed = true;
    errors_.push_back({root, translated("depot git d'un autre utilisateur (safe.directory)")});
    return false;
  }
  if (!git_.has_value()) {
    git_.emplace();
    // find_repository() checked who owns the repository before libgit2
    // reads any of it, with git's whole rule; libgit2 1.5 checks after
    // reading its config, and refuses what safe.directory = * trusts.
    if (git_->calls() != nullptr) git_->calls()->libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  }
  // A repository is there, and its rules might protect files: without
  // libgit2 the tree is refused, as one that cannot be read.
  const GitCalls *git = git_->calls();
  if (git == nullptr) {
    tree.failed = true;
    errors_.push_back({root, git_->reason()});
    return false;
  }
  // Any failure now, "not found" included, is one to report.
  git_repository *opened = nullptr;
  const int status = git->repository_open_ext(&opened, found.open_at.c_str(),
                                              GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  const Repository repo(opened, git->repository_free);
  if (status != 0) {
    tree.failed = true;
    errors_.push_back({root, git_failure(*git, status)});
    return false;
  }
  const char *workdir = git->repository_workdir(repo.get());
  const std::string dir = real + (real == "/" ? "" : "/");
  // A bare repository, or a root inside .git: no work tree rules.
  if (workdir == nullptr || dir.rfind(workdir, 0) != 0) return true;
  tree.prefix = dir.substr(std::string_view(workdir).size());
  tree.workdir = workdir;
  tree.in_work_tree = true;
  if (!read_repository_rules(*git, tree, repo.get())) {
    tree.failed = true;
    return false;
  }
  return true;
}

bool IgnoreRules::excluded(const std::string &relative) const {
  const std::string base = base_name(relative);
  for (const std::string &glob : excludes_)
    if (git_wildmatch(glob, relative, true, false) || git_wildmatch(glob, base, false, false))
      return true;
  return false;
}

bool IgnoreRules::read_repository_rules(const GitCalls &git, Tree &tree, git_repository *repo) {
  git_config *config = nullptr;
  if (const int status = git.repository_config_snapshot(&config, repo); status != 0) {
    errors_.push_back({tree.workdir, git_failure(git, status)});
    return false;
  }
  int fold_case = 0;
  if (git.config_get_bool(&fold_case, config, "core.ignoreCase") == 0) tree.fold_case = fold_case;
  git_buf named = GIT_BUF_INIT;
  const std::string excludes_file = git.config_get_path(&named, config, "core.excludesFile") == 0
                                        ? named.ptr
                                        : default_excludes_file();
  git.buf_dispose(&named);
  git.config_free(config);
  std::vector<std::string> files{std::string(git.repository_commondir(repo)) + "info/exclude"};
  if (!excludes_file.empty()) files.push_back(excludes_file);
  for (const std::string &file : files) {
    std::unique_ptr<GitIgnoreFile> read;
    if (const int fault = read_ignore_file(file, "", &read); fault != 0) {
      errors_.push_back({file, reason_of(fault)});
      return false;
    }
    tree.repository_files.push_back(std::move(*read));
  }
  return true;
}

bool IgnoreRules::ignore_files_to(Tree &tree, const std::string &folder,
                                  std::vector<const GitIgnoreFile *> *files) {
  bool readable = true;
  for (size_t end = 0; end != std::string::npos; end = folder.find('/', end + 1)) {
    const std::string level = folder.substr(0, end == 0 ? 0 : end + 1);
    auto [known, added] = tree.ignore_files.try_emplace(level);
    if (added) {
      const std::string file = tree.workdir + level + ".gitignore";
      if (const int fault = read_ignore_file(file, level, &known->second); fault != 0)
        errors_.push_back({file, reason_of(fault)});
    }
    if (known->second == nullptr) readable = false;
    files->insert(files->begin(), known->second.get());
  }
  return readable;
}

bool IgnoreRules::folder_ignored(Tree &tree, const std::string &folder) {
  const auto known = tree.ignored_folders.find(folder);
  if (known != tree.ignored_folders.end()) return known->second;
  const bool ignored = git_ignores(tree, folder, true);
  tree.ignored_folders[folder] = ignored;
  return ignored;
}

bool IgnoreRules::git_ignores(Tree &tree, const std::string &in_tree, bool directory) {
  // As git, a folder is judged by the rules above it, before its own
  // .gitignore is read, and nothing below an ignored folder is kept.
  std::string folder = folder_of(in_tree);
  if (!tree.asked.valid || tree.asked.folder != folder) {
    Tree::Asked asked;
    asked.ignored = !folder.empty() && folder_ignored(tree, folder.substr(0, folder.size() - 1));
    if (!asked.ignored) {
      asked.ignored = !ignore_files_to(tree, folder, &asked.files);
      for (const GitIgnoreFile &file : tree.repository_files) asked.files.push_back(&file);
    }
    asked.folder = std::move(folder);
    asked.valid = true;
    tree.asked = std::move(asked);
  }
  if (tree.asked.ignored) return true;
  for (const GitIgnoreFile *file : tree.asked.files)
    if (const auto verdict = file->verdict(in_tree, directory, tree.fold_case);
        verdict != GitIgnoreFile::Verdict::unmatched)
      return verdict == GitIgnoreFile::Verdict::ignored;
  return false;
}

bool IgnoreRules::settings_ignore(std::string path) {
  PathSettings settings;
  std::string config, reason;
  if (!folder_settings_.settings_for(path, &settings, &config, &reason)) {
    // A .editorconfig that cannot be read might mark the file ignored: the
    // file is left alone, and the fault said once for all it governs.
    const std::string &at = config.empty() ? path : config;
    if (unreadable_configs_.insert(at).second) errors_.push_back({at, reason});
    return true;
  }
  const bool ignored = settings.ignored;
  walked_.insert_or_assign(std::move(path), std::move(settings));
  return ignored;
}

bool IgnoreRules::settings_for(const std::string &path, PathSettings *settings, std::string *config,
                               std::string *reason) {
  return folder_settings_.settings_for(path, settings, config, reason);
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
  if (tree.in_work_tree && git_ignores(tree, tree.prefix + relative, directory)) return true;
  return !directory && settings_ignore(root + (root.back() == '/' ? "" : "/") + relative);
}

bool IgnoreRules::skips_file(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path full = fs::absolute(path, failed).lexically_normal();
  const fs::path here = fs::current_path(failed);
  if (failed) return false;
  const fs::path below = full.lexically_relative(here);
  const bool inside = !below.empty() && *below.begin() != "..";
  const std::string root = inside ? "." : full.parent_path().string();
  const std::string relative = inside ? below.string() : full.filename().string();
  // A walk would not have entered an excluded folder on the way down.
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1))
    if (excluded(relative.substr(0, slash))) return true;
  return skips_below(root, relative, false, false);
}
