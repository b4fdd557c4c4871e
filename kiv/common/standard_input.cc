/*
 * Appends a descriptor's bytes to a dyn up to a byte limit, with errno set on each failure.
 */
#include "common/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool read_whole_input(struct env *e, int fd, int64_t limit, dyn *text) {
  struct stat st;
  // A regular file over the limit is refused unread; other input is checked block by block.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > limit) return errno = EFBIG, false;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (text->len + n > limit) return errno = EFBIG, false;
    if (dynConcatSz(e, text, block, static_cast<int32_t>(n)) != 0) return errno = ENOMEM, false;
  }
}
