#include "project/config_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/descriptor.h"

int config_file_fault(const std::string &path, uint64_t max_size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > max_size) return EFBIG;
  // Read to its end, bounded: a read error here is one the library would
  // take for the end of the file.
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return errno;
  char buffer[65536];
  for (uint64_t total = 0;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    total += static_cast<uint64_t>(n);
    if (total > max_size) return EFBIG;  // it grew since it was looked at
  }
}
