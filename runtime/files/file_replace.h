// The usual way a file's content is replaced: a new file in the target's
// directory takes the new bytes and the target's metadata, is flushed, and
// is renamed over the target. Until that rename the target is untouched.
#ifndef KIV_FILE_REPLACE_H
#define KIV_FILE_REPLACE_H

#include <sys/stat.h>

#include "file_io.h"
#include "file_target.h"
#include "kiv.h"

namespace kiv {

// How a step of a replacement ended. `in_place` when the new file could not
// keep the target's metadata or take its name (a directory the caller
// cannot write, a sticky one, a file the caller may write but does not
// own): the file must then be rewritten in place. `staged` when, in a
// batch, the new file waits for the batch's commit to take the name.
enum class Outcome { done, failed, in_place, staged };

// Writes the new file `temp`, opened in the target's directory: the
// target's owner, group, mode and extended attributes (read through `fd`,
// the target open, in the state `st`), then the bytes of d, whose
// writeback starts on the way. Not flushed, not named.
Outcome write_replacement(int fd, const struct stat &st, const dyn *d, TempFile *temp);

// Renames the written and flushed `temp` over the target, after a last
// look: a target no longer in the state `st` was changed by another
// program meanwhile (ESTALE), and keeps that program's bytes.
Outcome rename_replacement(const Target &t, const struct stat &st, TempFile *temp);

}  // namespace kiv

#endif
