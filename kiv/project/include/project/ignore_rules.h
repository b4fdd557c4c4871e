// Which entries a directory walk of `kiv fmt` skips: what git ignores in
// the work tree around it, what --exclude names, and the files that
// .editorconfig marks `ignore = true`. Files named on the command line are
// asked about only under --force-exclude.
#ifndef KIV_PROJECT_IGNORE_RULES_H
#define KIV_PROJECT_IGNORE_RULES_H

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "project/git_ignore_file.h"
#include "project/git_library.h"
#include "project/repository_owner.h"
#include "project/settings.h"

struct git_repository;

class IgnoreRules {
 public:
  struct Error {
    std::string path;
    std::string reason;  // as printed after "kiv fmt: PATH: "
  };

  // `excludes`: globs matched as git matches its patterns (git_wildmatch),
  // each against a walked path relative to the directory given, where `*`
  // stops at a slash and `**` between slashes spans folders ("**/gen" is
  // "gen" at any depth), and against its base name.
  explicit IgnoreRules(std::vector<std::string> excludes);
  IgnoreRules(const IgnoreRules &) = delete;
  IgnoreRules &operator=(const IgnoreRules &) = delete;

  // Whether the walk of the directory `root` (as given) skips the entry at
  // `relative` below it ("a/b.kiv", no "./"). A root that git itself
  // ignores is walked without git's rules: it was named on purpose.
  // Rules that cannot be read skip the entry, to leave alone what they
  // might have protected, and are reported once in errors().
  bool skips(const std::string &root, const std::string &relative, bool directory);

  // Whether a walk of the current directory would skip the file at `path`,
  // which need not exist, or a folder on its way: what standard input
  // named by --stdin-filename and files named under --force-exclude
  // follow.
  bool skips_file(const std::string &path);

  const std::vector<Error> &errors() const { return errors_; }

  // The settings that skips() read for the walked file at `path` (the
  // root joined to the relative path), so that formatting it needs no
  // second lookup; null when none were read. Valid while this object is.
  const PathSettings *walked_settings(const std::string &path) const;

  // settings_for(path), each folder's .editorconfig files read once for
  // all the paths this object is asked about (FolderSettings).
  bool settings_for(const std::string &path, PathSettings *settings, std::string *config,
                    std::string *reason);

 private:
  struct Tree {
    bool in_work_tree = false;  // false too where git's rules are left out
    std::string prefix;         // the root's path in the work tree, "" or ending in '/'
    bool failed = false;        // the repository or its rules could not be read
    std::string workdir;        // ending in '/'
    bool fold_case = false;     // core.ignoreCase
    // info/exclude, then the excludes file: the order git asks them in,
    // after the folders' .gitignore files.
    std::vector<GitIgnoreFile> repository_files;
    // By folder of the work tree ("" or ending in '/'): its .gitignore,
    // read once (empty when absent), or null when it cannot be read.
    std::map<std::string, std::unique_ptr<GitIgnoreFile>> ignore_files;
    // By folder of the work tree (no trailing slash): whether git ignores
    // it, and so all it holds.
    std::map<std::string, bool> ignored_folders;
    // What git_ignores asked last about the folder of an entry: a walk
    // asks about a folder's entries one after another.
    struct Asked {
      bool valid = false;
      std::string folder;    // "" or ending in '/'
      bool ignored = false;  // the folder itself, or its rules could not be read
      std::vector<const GitIgnoreFile *> files;  // owned by ignore_files and repository_files
    } asked;
  };
  // `named`: the root was named on the command line, and is walked even
  // where git ignores it.
  Tree &tree_of(const std::string &root, bool named);
  // Opens the repository around `real`, the real path of `root`, when
  // there is one that this user may read, and reads into `tree` what its
  // rules need; false, with the failure reported, when the repository is
  // refused or cannot be read.
  bool read_repository(const std::string &root, const std::string &real, Tree &tree);
  bool read_repository_rules(const GitCalls &git, Tree &tree, git_repository *repo);
  bool skips_below(const std::string &root, const std::string &relative, bool directory,
                   bool named);
  bool excluded(const std::string &relative) const;
  // Whether git ignores the entry at `in_tree` (relative to the top of the
  // work tree, no trailing slash), or a folder that holds it; true too
  // when rules on the way cannot be read.
  bool git_ignores(Tree &tree, const std::string &in_tree, bool directory);
  bool folder_ignored(Tree &tree, const std::string &folder);
  // The .gitignore files of the folders from the top of the work tree
  // down to `folder` ("" or ending in '/'), nearest first; false when one
  // cannot be read (reported once).
  bool ignore_files_to(Tree &tree, const std::string &folder,
                       std::vector<const GitIgnoreFile *> *files);
  bool settings_ignore(std::string path);

  std::vector<std::string> excludes_;
  std::optional<GitLibrary> git_;  // initialized at the first repository met
  // By root as given: [1] those named, [0] the others; a pair for a key
  // would copy the root at each lookup.
  std::map<std::string, Tree> trees_[2];
  std::vector<Error> errors_;
  // By path, as skips() read them: one for each file walked, where a
  // sorted map's compares would go over the paths' shared folders.
  std::unordered_map<std::string, PathSettings> walked_;
  std::set<std::string> unreadable_configs_;  // the .editorconfig files reported
  FolderSettings folder_settings_;
};

#endif
