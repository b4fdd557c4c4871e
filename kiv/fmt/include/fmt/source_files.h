// The Kiv source files that `kiv fmt` PATH arguments name.
#ifndef KIV_FMT_SOURCE_FILES_H
#define KIV_FMT_SOURCE_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/descriptor.h"
#include "fmt/format_cache.h"

// One file to format.
struct SourceFile {
  std::string path;  // for messages; a PATH argument as given, or found under one
  // A file found by searching a directory: `path` is that PATH argument,
  // then `root` characters long, followed by names that are reached again
  // without following any link; the file there must still be the one seen
  // (`seen.dev`, `seen.ino`). 0 for a PATH taken as it is.
  size_t root = 0;
  // The file as the search's look saw it, a regular file: what the cache
  // is asked about, so that a file it knows costs no look of its own.
  FileStamp seen;
};

struct SourceFiles {
  std::vector<SourceFile> files;  // in a stable order, each file once
  struct Error {
    std::string path;
    int error;  // errno
  };
  std::vector<Error> errors;  // PATHs or directories that could not be read
  // Files that a write cut by a kill left in a searched directory (see
  // find_source_files), by path: each holds the new bytes of a file beside
  // it, which kept its old ones.
  std::vector<std::string> left_by_cut_writes;
  // Directory PATHs, as given, whose search met no "*.kiv" file that
  // `skip` let through.
  std::vector<std::string> empty_directories;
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
//
// A directory searched is also looked over for what a write cut by a kill
// left in it: a name of the new files that writes make there (".kiv-" and
// twelve lowercase letters or digits) that no writer holds, a regular file
// with no other name, of the caller's own or its directory owner's (who
// could write it there); see docs/runtime.md. It is only named: it may be
// the only copy of the new bytes. Links, directories and other users'
// files of that name are left alone, neither followed nor opened.
using SkipEntry =
    std::function<bool(const std::string &root, const std::string &relative, bool directory)>;
SourceFiles find_source_files(const std::vector<std::string> &args, const SkipEntry &skip);

// For a file found by a search: its directory, opened again from the PATH
// argument name by name without following links, and its name there.
// Between the search and now, another user may have put a link in place of
// a folder (ELOOP) or another file in its place (the file is then checked
// by the caller). Descriptor() with errno set on failure.
Descriptor open_found_dir(const SourceFile &f, std::string *name);

// The folders of the files that one thread formats in turn: the folder
// last opened by open_found_dir is kept open for the files of that folder
// that follow (a walk lists a folder's files together), where reaching it
// again name by name from the PATH argument costs a few system calls a
// file. It is the folder that the first of them reached, whatever has
// taken its place since. Owns one descriptor at most, which work_plan
// counts among a thread's; used by one thread, for one run.
class FoundFolder {
 public:
  // The directory of `f`, as open_found_dir opens it, and its name there:
  // a descriptor this object owns, valid until its next call; -1 with
  // errno set on failure.
  int open(const SourceFile &f, std::string *name);
  // The state of the folder last opened, taken once when it was opened.
  const struct stat &state() const { return state_; }

 private:
  std::string path_;  // the folder's path: the files' up to their last '/'
  size_t root_ = 0;   // and their SourceFile::root
  Descriptor dir_;
  struct stat state_ {};
};

#endif
