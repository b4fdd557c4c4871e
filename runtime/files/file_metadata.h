// Carrying a file's owner, group, permission bits and extended attributes
// (ACLs included) over to the new file that replaces it.
#ifndef KIV_FILE_METADATA_H
#define KIV_FILE_METADATA_H

#include <sys/stat.h>

namespace kiv {

// Gives the file open on `copy` exactly the owner, group, permission bits
// and extended attributes of the file open on `orig`, whose state is `st`,
// and drops any attribute `copy` has that `orig` lacks (one inherited from
// a default ACL, say). False when one of them cannot be given, because the
// caller lacks the right: the file must then not be replaced by `copy`.
bool copy_metadata(int orig, const struct stat &st, int copy);

// True when the file open on `fd` still has the owner, group and
// permission bits of `st`. A write by a process without the right to keep
// them clears the set-user-ID and set-group-ID bits.
bool same_owner_and_mode(int fd, const struct stat &st);

}  // namespace kiv

#endif
