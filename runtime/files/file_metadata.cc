// Owner, mode and extended attributes, copied exactly or not at all.
#include "file_metadata.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace kiv {

namespace {

// The names of the extended attributes of fd; a file system without them
// has none. False when they cannot be listed.
bool attribute_names(int fd, std::vector<std::string> *names) {
  names->clear();
  std::string buf;
  for (;;) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP;
    if (n == 0) return true;  // most files: nothing to list
    buf.resize(static_cast<size_t>(n));
    n = ::flistxattr(fd, buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: one was added meanwhile
  }
  for (size_t at = 0; at < buf.size();) {
    const size_t end = buf.find('\0', at);
    names->push_back(buf.substr(at, end - at));
    at = end == std::string::npos ? buf.size() : end + 1;
  }
  return true;
}

bool copy_attribute(int orig, int copy, const std::string &name) {
  std::string value;
  for (;;) {
    ssize_t n = ::fgetxattr(orig, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    n = ::fgetxattr(orig, name.c_str(), value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return false;
  }
  return ::fsetxattr(copy, name.c_str(), value.data(), value.size(), 0) == 0;
}

bool copy_attributes(int orig, int copy) {
  std::vector<std::string> wanted, present;
  if (!attribute_names(orig, &wanted) || !attribute_names(copy, &present)) return false;
  for (const std::string &name : present)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
        ::fremovexattr(copy, name.c_str()) != 0)
      return false;
  for (const std::string &name : wanted)
    if (!copy_attribute(orig, copy, name)) return false;
  return true;
}

}  // namespace

bool same_owner_and_mode(int fd, const struct stat &st) {
  struct stat now;
  return ::fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
         (now.st_mode & 07777) == (st.st_mode & 07777);
}

bool copy_metadata(int orig, const struct stat &st, int copy) {
  struct stat now;
  if (::fstat(copy, &now) != 0) return false;
  // Owner first, since a change of owner clears the set-ID bits; the
  // attributes before the mode, since an ACL sets the group bits and the
  // mode then sets the ACL's mask back to what it was.
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
      ::fchown(copy, st.st_uid, st.st_gid) != 0)
    return false;
  if (!copy_attributes(orig, copy) || ::fchmod(copy, st.st_mode & 07777) != 0) return false;
  // The system may drop a set-group-ID bit the caller may not give.
  return same_owner_and_mode(copy, st);
}

}  // namespace kiv
