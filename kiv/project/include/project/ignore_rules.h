// Which entries a directory walk of `kiv fmt` skips: what git ignores in
// the work tree around it, what --exclude names, and the files that
// .editorconfig marks `ignore = true`. Files named on the command line are
// never asked about.
#ifndef KIV_PROJECT_IGNORE_RULES_H
#define KIV_PROJECT_IGNORE_RULES_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "project/settings.h"

struct git_repository;

class IgnoreRules {
 public:
  struct Error {
    std::string path;
    std::string reason;  // as printed after "kiv fmt: PATH: "
  };

  // `excludes`: shell globs (fnmatch), each matched against a walked path
  // relative to the directory given, where `*` stops at a slash, and
  // against its base name.
  explicit IgnoreRules(std::vector<std::string> excludes);
  ~IgnoreRules();  // closes the repositories it opened
  IgnoreRules(const IgnoreRules &) = delete;
  IgnoreRules &operator=(const IgnoreRules &) = delete;

  // Whether the walk of the directory `root` (as given) skips the entry at
  // `relative` below it ("a/b.kiv", no "./"). A root that git itself
  // ignores is walked without git's rules: it was named on purpose.
  // Rules that cannot be read skip the entry, to leave alone what they
  // might have protected, and are reported once in errors().
  bool skips(const std::string &root, const std::string &relative, bool directory);

  // Whether a walk of the current directory would skip the file at `path`,
  // which need not exist: what standard input named by --stdin-filename
  // follows.
  bool skips_file(const std::string &path);

  const std::vector<Error> &errors() const { return errors_; }

  // The settings that skips() read for the walked file at `path` (the
  // root joined to the relative path), so that formatting it needs no
  // second lookup; null when none were read. Valid while this object is.
  const PathSettings *walked_settings(const std::string &path) const;

 private:
  struct Tree {
    git_repository *repo = nullptr;  // owned; null outside a work tree
    std::string prefix;              // the root's path in the work tree, "" or ending in '/'
    bool failed = false;             // the repository or its rules could not be read
    std::string workdir;             // ending in '/'
    // By folder of the work tree ("" or ending in '/'): whether its
    // .gitignore can be read, checked once.
    std::map<std::string, bool> ignore_files;
  };
  // `named`: the root was named on the command line, and is walked even
  // where git ignores it.
  Tree &tree_of(const std::string &root, bool named);
  // Opens into `tree` the repository around `real`, the real path of
  // `root`, when there is one that this user may read; false, with the
  // failure reported, when the repository is refused or cannot be opened.
  bool open_repository(const std::string &root, const std::string &real, Tree &tree);
  bool skips_below(const std::string &root, const std::string &relative, bool directory,
                   bool named);
  bool excluded(const std::string &relative) const;
  bool git_ignores(const std::string &root, Tree &tree, const std::string &relative,
                   bool directory);
  // Whether libgit2 can read the ignore files of `tree`'s repository, and
  // those of the folders on the way to `in_tree`, without waiting on a
  // FIFO; each one that it cannot is reported once.
  bool repository_rules_readable(Tree &tree);
  bool ignore_files_readable(Tree &tree, const std::string &in_tree);
  bool settings_ignore(const std::string &path);

  std::vector<std::string> excludes_;
  std::map<std::pair<std::string, bool>, Tree> trees_;  // by root as given, and named
  std::vector<Error> errors_;
  std::map<std::string, PathSettings> walked_;  // by path, as skips() read them
  std::set<std::string> unreadable_configs_;    // the .editorconfig files reported
};

#endif
