// The backup that guards a file while it is rewritten in place: the old
// bytes, complete and flushed, made before the first byte changes and
// removed once the file is whole again.
//
// Beside the file:                .kiv-backup-DEVICE-INODE-BIRTH
// In the caller's own state
// directory ($XDG_STATE_HOME/kiv,
// else ~/.local/state/kiv, else
// /var/tmp/kiv-UID for an account
// without a home of its own):     DEVICE-INODE-BIRTH
//
// BIRTH is the inode's creation time where the file system keeps one, so
// that a file that takes the inode of a deleted one is not pointed at the
// deleted file's backup. The state directory takes the backup when the
// file's directory cannot be written, is sticky (other users could make
// the name there first) or its file system keeps no mark (below).
//
// While the new bytes are written, the file itself carries a mark, the
// extended attribute "user.kiv.rewrite", naming the backup: every reader
// finds it through any name of the file. A file system without user
// extended attributes keeps no mark; its files' backups are then found in
// the state directory, by the inode.
//
// A backup is trusted only as a regular file of the caller's own with a
// single link: a name another user made is ignored. The writer holds a
// lock on the backup for as long as its write is under way: a mark whose
// backup is not locked was left by a write that was cut, and the file may
// hold part of the new bytes. A backup without a mark, on a file system
// that keeps marks, is stale (its writer was cut before the overwrite
// began or after it ended: the file is whole) and is replaced by the next
// one; where marks are not kept, the backup alone tells of a cut write.
#ifndef KIV_FILE_BACKUP_H
#define KIV_FILE_BACKUP_H

#include <sys/stat.h>

#include <string>

#include "file_io.h"
#include "kiv.h"

namespace kiv {

struct Backup {
  Fd dir;            // the directory that holds it
  std::string name;  // empty while there is none (or a mark names none)
  Fd file;           // the writer's own: holds the lock while writing
};

enum class Guard {
  none,         // no rewrite of the file is under way or was cut
  cut,          // a rewrite was cut: the file may be torn
  in_progress,  // another process is rewriting the file right now
};

// Whether the file open at `fd`, in the state `st`, carries the mark of a
// rewrite or has a backup, and where that backup is (`found`). `dirfd`,
// the file's directory, is also searched for a backup beside the file;
// -1 leaves that out (readers: a backup without a mark there means the
// overwrite had not begun or was over).
Guard find_backup(int dirfd, int fd, const struct stat &st, Backup *found);

// Writes `old`, the bytes of the file open at `fd`, as its backup, flushed
// with its name, and keeps it locked. False with errno set when it cannot
// be made: EEXIST when a backup of a cut rewrite is there already, ESTALE
// when another process is rewriting the file now.
bool make_backup(int dirfd, int fd, const struct stat &st, const dyn *old, Backup *made);

// Marks the file open at `fd` as being rewritten, naming backup `b`, and
// flushes the mark. True also where the file system keeps no mark (the
// backup is then in the state directory).
bool set_mark(int fd, const Backup &b);

// Takes the mark off the file again once it is whole, flushed.
bool clear_mark(int fd);

// Removes a backup whose file is whole again, and releases its lock.
void drop_backup(Backup *b);

// The path of a backup, for messages.
std::string backup_path(const Backup &b);

}  // namespace kiv

#endif
