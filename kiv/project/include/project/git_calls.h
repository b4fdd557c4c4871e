// The calls of libgit2 that kiv makes, reached through dlopen (GitLibrary
// loads them): the project room's own code includes this, and no header
// that rooms above it see.
#ifndef KIV_PROJECT_GIT_CALLS_H
#define KIV_PROJECT_GIT_CALLS_H

#include <git2.h>

#include <string>

// Each call typed as git2.h declares it.
struct GitCalls {
  decltype(&git_libgit2_init) libgit2_init;
  decltype(&git_libgit2_shutdown) libgit2_shutdown;
  decltype(&git_libgit2_opts) libgit2_opts;
  decltype(&git_error_last) error_last;
  decltype(&git_buf_dispose) buf_dispose;
  decltype(&git_config_open_default) config_open_default;
  decltype(&git_config_get_multivar_foreach) config_get_multivar_foreach;
  decltype(&git_config_parse_path) config_parse_path;
  decltype(&git_config_get_bool) config_get_bool;
  decltype(&git_config_get_path) config_get_path;
  decltype(&git_config_free) config_free;
  decltype(&git_repository_open_ext) repository_open_ext;
  decltype(&git_repository_config_snapshot) repository_config_snapshot;
  decltype(&git_repository_workdir) repository_workdir;
  decltype(&git_repository_commondir) repository_commondir;
  decltype(&git_repository_free) repository_free;
};

// The calls of the library `soname`, loaded and looked up once for the
// whole process (the first caller pays, any thread): nullptr, with what
// to print after "kiv fmt: FOLDER: " in `*reason`, when it cannot be
// loaded or lacks one of them. The library stays loaded until the end.
const GitCalls *load_git_calls(const char *soname, std::string *reason);

#endif
