// The backup that guards a file while it is rewritten in place: the old
// bytes, complete and flushed, under a name that the next write of the same
// file looks for.
//
// Beside the file:            .kiv-backup-INODE
// When that directory cannot
// be written:                 /var/tmp/kiv-backup-DEVICE-INODE
//
// A backup that outlives its write means the write was cut (the process
// was killed, or the old bytes could not be put back): the file may hold
// part of the new bytes. Later writes of that file refuse until a person
// has looked and removed the backup.
#ifndef KIV_FILE_BACKUP_H
#define KIV_FILE_BACKUP_H

#include <sys/stat.h>

#include <string>

#include "file_io.h"
#include "kiv.h"

namespace kiv {

struct Backup {
  Fd dir;            // the directory that holds it
  std::string name;  // empty while there is none
};

// The backup left for the file of state `st` whose directory is `dirfd`;
// false when there is none.
bool find_backup(int dirfd, const struct stat &st, Backup *found);

// Writes `old`, the bytes of the file, as its backup, flushed with its
// name. False with errno set when it cannot be made, EEXIST when one is
// there already.
bool make_backup(int dirfd, const struct stat &st, const dyn *old, Backup *made);

// Removes a backup whose file is whole again.
void drop_backup(Backup *b);

}  // namespace kiv

#endif
