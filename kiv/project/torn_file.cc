#include "project/torn_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/reasons.h"
#include "common/record.h"
#include "text/thread_environment.h"

std::string refusal_reason(struct env *e, const std::string &path, int error) {
  if (error != EEXIST) return reason_of(error);
  Record backup(e);
  if (dynBackupOf(e, path.c_str(), backup.get()) != 0)
    return "mise a jour interrompue, fichier peut-etre incomplet";  // its backup is gone
  return "copie de secours d'une mise a jour interrompue : '" + std::string(backup.view()) + "'";
}

std::string torn_file_reason(const std::string &path) {
  // Only a regular file carries the mark; opening a FIFO left under the
  // name would wait for a writer that never comes.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  struct env *const e = thread_environment();
  Record content(e);
  // dynRead refuses exactly the files a cut rewrite left marked.
  if (dynRead(e, content.get(), path.c_str()) == 0 || errno != EEXIST) return {};
  return refusal_reason(e, path, EEXIST);
}
