// What an environment remembers of the files dynRead read, so that
// dynWrite can refuse to overwrite a change another program made since.
#ifndef KIV_FILES_READ_H
#define KIV_FILES_READ_H

#include <sys/stat.h>

#include <string>

#include "kiv.h"

namespace kiv {

// A file is known by a key: the path it was read through, or another text
// that no path can be for a file read another way.

// Notes that `e` read the file at `path` in the state `st`. An environment
// remembers the last few files it read; remembering is best effort (an
// environment not made ready, or no memory, remembers nothing).
void remember_read(struct env *e, const std::string &path, const struct stat &st);

// False when `e` read the file at `path` and it no longer exists or is no
// longer in that state; `now` is null when it does not exist.
bool unchanged_since_read(struct env *e, const std::string &path, const struct stat *now);

// After `e` wrote the file at `path`: its new state, when it read it.
void note_written(struct env *e, const std::string &path, const struct stat &st);

}  // namespace kiv

#endif
