// The Kiv source files that `kiv fmt` PATH arguments name.
#ifndef KIV_CLI_SOURCE_FILES_H
#define KIV_CLI_SOURCE_FILES_H

#include <functional>
#include <string>
#include <vector>

struct SourceFiles {
  std::vector<std::string> paths;  // in a stable order, each file once
  struct Error {
    std::string path;
    int error;  // errno
  };
  std::vector<Error> errors;  // PATHs or directories that could not be read
};

// A file PATH is taken as it is, whatever its name (a link is followed); a
// directory is searched recursively for "*.kiv" regular files, in name
// order, skipping names that start with a dot (hidden files and folders,
// editors' lock files) and symbolic links. A file reached twice (the same
// device and inode) is kept once, at its first place.
//
// `skip` is asked about each entry a directory walk would take (each
// directory it would enter and each "*.kiv" file), with the directory PATH
// as given, the entry's path relative to it ("sub/a.kiv") and whether it is
// a directory; an entry it skips is left out, a directory with all it holds.
using SkipEntry =
    std::function<bool(const std::string &root, const std::string &relative, bool directory)>;
SourceFiles find_source_files(const std::vector<std::string> &args, const SkipEntry &skip);

#endif
