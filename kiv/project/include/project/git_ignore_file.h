// One of git's ignore files, parsed from the bytes kiv read and matched as
// git matches it: a .gitignore, .git/info/exclude or the excludes file.
#ifndef KIV_PROJECT_GIT_IGNORE_FILE_H
#define KIV_PROJECT_GIT_IGNORE_FILE_H

#include <string>
#include <string_view>
#include <vector>

// Whether git's wildcard `pattern` matches all of `text`: `*` and `?` stop
// at a slash when `pathname` is set, where `**` between slashes spans
// folders; `[...]` classes, `[:alpha:]` and the like, and `\` escapes as
// git has them; letters compared without case when `fold_case`.
bool git_wildmatch(const std::string &pattern, const std::string &text, bool pathname,
                   bool fold_case);

class GitIgnoreFile {
 public:
  enum class Verdict { unmatched, ignored, kept };

  // The patterns of an ignore file's `bytes` that lies in the work tree's
  // folder `base` ("" or ending in '/'; "" too for info/exclude and the
  // excludes file, whose patterns are the top's).
  GitIgnoreFile(std::string_view bytes, std::string base);

  // What the last of its patterns that matches `path` (relative to the top
  // of the work tree, no trailing slash; a directory when `directory`)
  // says of it; `fold_case` as git's core.ignoreCase.
  Verdict verdict(const std::string &path, bool directory, bool fold_case) const;

 private:
  struct Pattern {
    std::string text;        // without its '!' and trailing '/'
    size_t literal = 0;      // how many bytes lead it before any wildcard or '\'
    bool negative = false;   // '!': keeps what an earlier one ignored
    bool directory = false;  // a trailing '/': directories alone
    bool base_name = false;  // no slash: matched against the last name, at any depth
  };
  bool matches(const Pattern &p, const std::string &path, bool fold_case) const;

  std::string base_;
  std::vector<Pattern> patterns_;
};

#endif
