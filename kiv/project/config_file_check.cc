/*
 * Reads a configuration file whole, up to a size limit, or returns an errno value that says why
 * not. Type and size are checked by name, then again on the open descriptor the bytes come from,
 * so a file swapped in between is judged anew.
 */
#include "project/config_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/descriptor.h"

namespace {

int read_to_end(int fd, uint64_t max_size, std::string *bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (bytes->size() + static_cast<uint64_t>(n) > max_size) return EFBIG;  // it grew
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

int file_type_fault(const struct stat &st, uint64_t max_size) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > max_size) return EFBIG;
  return 0;
}

}  // namespace

// Returns 0 for an absent file too, with `bytes` left without a value; an empty file sets it to an
// empty string.
int read_config_file(const std::string &path, uint64_t max_size,
                     std::optional<std::string> *bytes) {
  bytes->reset();
  // Looked at before it is opened, so that no device is ever opened; the
  // open's own file is what counts, since the name may change between.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (const int fault = file_type_fault(st, max_size); fault != 0) return fault;
  // O_NONBLOCK keeps a FIFO put there since the stat from holding up the open until a writer
  // comes; the check after fstat refuses it.
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (fstat(fd.get(), &st) != 0) return errno;
  if (const int fault = file_type_fault(st, max_size); fault != 0) return fault;
  std::string read;
  if (const int fault = read_to_end(fd.get(), max_size, &read); fault != 0) return fault;
  if (kiv_config_file_read != nullptr) kiv_config_file_read(path.c_str());
  *bytes = std::move(read);
  return 0;
}
