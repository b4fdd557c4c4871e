// libgit2, loaded with dlopen the first time a run meets a repository: a
// run that meets none neither maps it nor the libraries it brings (their
// relocation was most of kiv's start), nor pays for its initialization,
// which reads the system's certificate bundle.
#ifndef KIV_PROJECT_GIT_LIBRARY_H
#define KIV_PROJECT_GIT_LIBRARY_H

#include <string>

struct GitCalls;  // project/git_calls.h

// libgit2, loaded on first need and initialized for as long as one lives:
// only where a repository is, since it costs memory and time that a run
// outside any need not pay.
class GitLibrary {
 public:
  GitLibrary();
  ~GitLibrary();
  GitLibrary(const GitLibrary &) = delete;
  GitLibrary &operator=(const GitLibrary &) = delete;

  // The calls, or nullptr when libgit2 could not be loaded (reason() says
  // why).
  const GitCalls *calls() const { return calls_; }
  const std::string &reason() const { return reason_; }

 private:
  std::string reason_;
  const GitCalls *calls_;
};

#endif
