// Files that a rewrite in place, cut by a kill, may have left torn: libkiv
// marks them and keeps a backup of their old bytes, and refuses them until
// a person has checked them.
#ifndef KIV_PROJECT_TORN_FILE_H
#define KIV_PROJECT_TORN_FILE_H

#include <string>

#include "kiv.h"

// Why dynRead or dynWrite refused the file at `path` with `error` (an
// errno value), in the words printed after "kiv fmt: PATH: ": for EEXIST,
// the backup that a cut rewrite left, since a person must check the file
// and remove it.
std::string refusal_reason(struct env *e, const std::string &path, int error);

// Why the file at `path` must not be taken as whole: a rewrite in place
// was cut there and left its mark (the reason names the backup to check).
// Empty when the file carries no such mark, is no regular file, or its
// mark cannot be read. The file's bytes are never read, nor is it opened
// for reading: a symbolic link is followed to a descriptor that only
// locates the file.
std::string torn_file_reason(const std::string &path);

#endif
