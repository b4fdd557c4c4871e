#include "common/translation.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KIV_LOCALE_FROM_PROGRAM
#error "KIV_LOCALE_FROM_PROGRAM: the catalogs' folder from the program's, set by the build"
#endif

namespace {

constexpr char kDomain[] = "kiv";

// Written before any thread starts (translate_from_locale, translate_into),
// read by every thread after.
bool catalog_bound = false;
bool translating = false;

// The catalogs' folder, beside the running program as its installation
// puts it, into `path` (of `size` bytes): found from the kernel's link to
// the program rather than from anything a caller can point elsewhere.
// False when that link cannot be read or the path is too long. Asks for no
// memory: the program calls it before it holds its reserve.
bool catalogs_folder(char *path, size_t size) {
  const ssize_t n = readlink("/proc/self/exe", path, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  // readlink ends nothing: the name is the n bytes it wrote.
  path[n] = '\0';
  char *slash = std::strrchr(path, '/');
  if (slash == nullptr) return false;
  const int written = std::snprintf(slash, size - static_cast<size_t>(slash - path), "/%s",
                                    KIV_LOCALE_FROM_PROGRAM);
  return written > 0 && static_cast<size_t>(written) < size - static_cast<size_t>(slash - path);
}

}  // namespace

const char *translated(const char *message) {
  // An empty msgid names the catalog's header, not a message.
  if (!translating || message[0] == '\0') return message;
  return dgettext(kDomain, message);
}

void translate_from_locale() {
  // A locale the system lacks leaves the C locale, under which the catalog
  // gives every message as written, as with every program of the system.
  std::setlocale(LC_MESSAGES, "");
  char catalogs[4096];
  if (!catalogs_folder(catalogs, sizeof catalogs)) return;
  // The catalogs are UTF-8, as kiv's output is whatever the locale's
  // character set: no conversion on the way. Either call fails only for
  // want of memory, and kiv then speaks as written.
  if (bindtextdomain(kDomain, catalogs) == nullptr ||
      bind_textdomain_codeset(kDomain, "UTF-8") == nullptr)
    return;
  catalog_bound = translating = true;
}

void translate_into(MessageLanguage language) {
  if (!catalog_bound) return;
  if (language == MessageLanguage::french) {
    translating = false;
    return;
  }
  // LANGUAGE is heard under every locale but C and POSIX, and C.UTF-8 is
  // in every set of the C library's locales; the call to setlocale also
  // drops the translations found under the former language.
  if (setenv("LANGUAGE", "en", 1) != 0 || std::setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) return;
  translating = true;
}
