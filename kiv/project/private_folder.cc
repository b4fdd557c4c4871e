/*
 * Makes a randomly named folder, writes files into it through its descriptor, and removes
 * everything on destruction. Signals are blocked before the folder exists and let through after it
 * is gone, so one that can be blocked does not leave it behind. What is made is recorded in
 * `made_`, which the destructor undoes.
 */
#include "project/private_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A folder is made, written and removed for each file formatted: on a
// disk's file system that costs several times the formatting, in memory
// (the user's runtime folder, /dev/shm) little.
std::string folder_for_copies() {
  for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char *value = getenv(name); value != nullptr && value[0] == '/') return value;
  struct stat st;
  // The sticky bit keeps other users from renaming or removing the folder made there.
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)
    return "/dev/shm";
  return "/tmp";
}

}  // namespace

PrivateFolder::PrivateFolder() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &held_back_);
  std::string name = folder_for_copies();
  if (name.back() != '/') name += '/';
  name += "kiv-XXXXXX";
  // On failure `path_` stays empty, so the destructor removes nothing but still restores the
  // signal mask.
  if (mkdtemp(name.data()) == nullptr) {
    error_ = errno;
    return;
  }
  path_ = name;
  dir_ = Descriptor(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_.ok()) error_ = errno;
}

// Goes backwards because a folder must be empty to be removed: "a/b/name" was recorded as "a",
// "a/b", "a/b/name".
PrivateFolder::~PrivateFolder() {
  // Only this user could enter the folder: its names are those it made.
  if (dir_.ok())
    for (auto made = made_.rbegin(); made != made_.rend(); ++made)
      unlinkat(dir_.get(), made->name.c_str(), made->folder ? AT_REMOVEDIR : 0);
  if (!path_.empty()) rmdir(path_.c_str());
  pthread_sigmask(SIG_SETMASK, &held_back_, nullptr);
}

int PrivateFolder::make_folders_to(const std::string &relative) {
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    const std::string folder = relative.substr(0, slash);
    // A folder left by an earlier write gives EEXIST and is not recorded twice.
    if (mkdirat(dir_.get(), folder.c_str(), 0700) == 0)
      made_.push_back({folder, true});
    else if (errno != EEXIST)
      return errno;
  }
  return 0;
}

int PrivateFolder::write(const std::string &relative, const std::string &bytes) {
  if (error_ != 0) return error_;
  if (const int error = make_folders_to(relative); error != 0) return error;
  const Descriptor file(openat(dir_.get(), relative.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.ok()) return errno;
  // Recorded before its bytes go in, so that a file cut short by a failed write is removed too.
  made_.push_back({relative, false});
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}
