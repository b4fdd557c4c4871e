// What a project's .editorconfig files say of one of its Kiv sources.
#ifndef KIV_PROJECT_SETTINGS_H
#define KIV_PROJECT_SETTINGS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "text/formatted_source.h"

struct PathSettings {
  FormatSettings format;
  // kiv fmt leaves the text as it is: a directory walk skips the file
  // (for settings_for, `ignore = true`).
  bool ignored = false;
};

// The settings of the file at `path` (relative to the current directory or
// absolute; the file need not exist): the .editorconfig files of its
// directory and of each one above it, up to one that says `root = true`,
// read as EditorConfig does, the nearer overriding the farther. A property
// is on only when its value is "true" (in any letter case); absent, "false"
// or "unset" leaves it off. Returns true; false when a .editorconfig
// cannot be read or parsed, is not a regular file (a FIFO would block), is
// larger than 4 MiB, or lies in a sticky world-writable directory and
// belongs to neither the caller nor root, or memory ran out; then
// `*settings` is as it was, `*config` names the .editorconfig at fault, or
// is empty when the fault is no one file's (memory ran out), and `*reason`
// says why, in the words printed after "kiv fmt: CONFIG: ". Call it from
// one thread at a time: the EditorConfig library promises no more.
bool settings_for(const std::string &path, PathSettings *settings, std::string *config,
                  std::string *reason);

// settings_for for the many files of a run, which reads each folder's
// .editorconfig files once and asks the library once for all the files of
// a folder whose names its sections cannot tell apart (each section is
// "*" or "**" then letters, digits, '.', '_' and '-' alone, and a file's
// name only ends or does not end so): the library's lookup costs far more
// than formatting a small file. A file they might tell apart, or whose
// name a glob might read otherwise (bytes outside printable ASCII), is
// looked up on its own. What a folder's files say is kept for a few
// folders at a time, as they were read at its first file. One thread at a
// time, as settings_for.
class FolderSettings {
 public:
  bool settings_for(const std::string &path, PathSettings *settings, std::string *config,
                    std::string *reason);

 private:
  struct Folder;
  // The folder of `path`, `key` there, read at the first of its files;
  // null when its absolute path cannot be made.
  std::shared_ptr<Folder> folder_of(const std::string &path, std::string key);

  // Owned here, by folder as the paths give it (the text before their last
  // '/').
  std::map<std::string, std::shared_ptr<Folder>> folders_;
  std::string last_key_;  // the folder last asked about, `last_`
  std::shared_ptr<Folder> last_;
  std::vector<bool> ends_;  // what a name ends with, kept to spare allocations
};

#endif
