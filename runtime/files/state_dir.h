// The caller's state directory, where the backups go that cannot lie
// beside their file (file_backup.h): $XDG_STATE_HOME/kiv, else
// ~/.local/state/kiv (~ is $HOME or the account's home, whichever is the
// caller's), else /var/tmp/kiv-UID for an account without a home of its
// own. Each folder is taken only when it is the caller's own and no other
// user may write it.
#ifndef KIV_STATE_DIR_H
#define KIV_STATE_DIR_H

#include "file_io.h"

namespace kiv {

// The state directory, made (with the folders above it that are missing)
// when `create`; Fd() with errno set when there is none. The descriptor is
// the caller's.
//
// Every read and write looks for backups there, so the answer of a lookup
// without `create` is kept for the process, and trusted again only after a
// cheap look that nothing it rests on changed: the same user and the same
// variables, each place that failed failing the same way (absent still, or
// the same inode in the same state), and the directory found, held open,
// still the caller's, writable by nobody else and not removed.
Fd state_dir(bool create);

}  // namespace kiv

#endif
