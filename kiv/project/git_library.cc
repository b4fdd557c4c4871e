/*
 * Loads libgit2 at run time with dlopen and hands out a table of its functions, so that a program
 * can start without the library and say why it is missing. Each library name is tried once, under
 * a lock, and the outcome, good or bad, is kept for later callers. A GitLibrary pairs libgit2's
 * init with its shutdown over its own lifetime.
 */
#include "project/git_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "common/translation.h"
#include "project/git_calls.h"

namespace {

// One loading for each name, kept for the whole process: the tests load a
// name that does not exist beside the real one.
struct Loaded {
  // To be used only when ok is set: a failed load can leave pointers here into a library since
  // closed.
  GitCalls calls{};
  bool ok = false;
  std::string reason;
};

template <class Call>
bool look_up(void *library, const char *name, Call *call, std::string *reason) {
  *call = reinterpret_cast<Call>(dlsym(library, name));
  if (*call != nullptr) return true;
  *reason = translated_with("libgit2 ne peut etre chargee : %s absente", {name});
  return false;
}

Loaded load(const char *soname) {
  Loaded loaded;
  // RTLD_LOCAL: libgit2's symbols stay out of the process's namespace.
  void *library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror() gives its message once and then clears it, so it is read before any other dl call.
    const char *why = dlerror();
    loaded.reason =
        translated_with("libgit2 ne peut etre chargee : %s", {why != nullptr ? why : soname});
    return loaded;
  }
  GitCalls &c = loaded.calls;
  std::string &r = loaded.reason;
  // The chain stops at the first missing function, so the reason names that one alone.
  loaded.ok =
      look_up(library, "git_libgit2_init", &c.libgit2_init, &r) &&
      look_up(library, "git_libgit2_shutdown", &c.libgit2_shutdown, &r) &&
      look_up(library, "git_libgit2_opts", &c.libgit2_opts, &r) &&
      look_up(library, "git_error_last", &c.error_last, &r) &&
      look_up(library, "git_buf_dispose", &c.buf_dispose, &r) &&
      look_up(library, "git_config_open_default", &c.config_open_default, &r) &&
      look_up(library, "git_config_get_multivar_foreach", &c.config_get_multivar_foreach, &r) &&
      look_up(library, "git_config_parse_path", &c.config_parse_path, &r) &&
      look_up(library, "git_config_get_bool", &c.config_get_bool, &r) &&
      look_up(library, "git_config_get_path", &c.config_get_path, &r) &&
      look_up(library, "git_config_free", &c.config_free, &r) &&
      look_up(library, "git_repository_open_ext", &c.repository_open_ext, &r) &&
      look_up(library, "git_repository_config_snapshot", &c.repository_config_snapshot, &r) &&
      look_up(library, "git_repository_workdir", &c.repository_workdir, &r) &&
      look_up(library, "git_repository_commondir", &c.repository_commondir, &r) &&
      look_up(library, "git_repository_free", &c.repository_free, &r);
  // A library without every call is no use: it is let go.
  if (!loaded.ok) dlclose(library);
  return loaded;
}

}  // namespace

const GitCalls *load_git_calls(const char *soname, std::string *reason) {
  static std::mutex guard;
  static std::map<std::string, Loaded> by_name;  // to the end: the calls outlive every caller
  const std::lock_guard<std::mutex> hold(guard);
  auto found = by_name.find(soname);
  // A failed load is stored as well, so the same name is not tried again.
  if (found == by_name.end()) found = by_name.emplace(soname, load(soname)).first;
  if (!found->second.ok) {
    *reason = found->second.reason;
    return nullptr;
  }
  return &found->second.calls;
}

// reason_ has to be declared before calls_ in the class, since load_git_calls() may write to it
// while calls_ is being initialised.
GitLibrary::GitLibrary() : calls_(load_git_calls(KIV_LIBGIT2_SONAME, &reason_)) {
  if (calls_ != nullptr) calls_->libgit2_init();
}

// libgit2 counts its inits, so this undoes only the object's own.
GitLibrary::~GitLibrary() {
  if (calls_ != nullptr) calls_->libgit2_shutdown();
}
