// What a path brings to kiv fmt: the settings its bytes are made under and
// whether its text is left as it is. The one lookup for files named on the
// command line, files a walk found, standard input under the name
// --stdin-filename gives it, and an editor's document.
#ifndef KIV_PROJECT_PATH_SETTINGS_H
#define KIV_PROJECT_PATH_SETTINGS_H

#include <string>
#include <vector>

#include "project/ignore_rules.h"
#include "project/settings.h"

// How kiv fmt came to the path.
enum class PathRole {
  walked,  // found by a walk under `rules`: the settings that walk read
  named,   // named on the command line: formatted whatever the ignore rules say
  forced,  // named on the command line under --force-exclude: left as it is
           // where a walk of the current directory would skip the path, as
           // hooks that name every staged file need
  alone,   // a text under the path's name (standard input, a document), left
           // as it is where a walk of the current directory would skip the path
};

// The settings of `path` as kiv fmt applies them: its .editorconfig
// settings (settings_for), aligned comments too when `aligned` (--aligned),
// and for PathRole::alone and PathRole::forced whether the ignore rules of
// `rules` skip it (`ignored`). Returns true; false with each fault, as printed after "kiv
// fmt: " ("PATH: reason"), in `*faults` when the ignore rules or the
// .editorconfig files cannot be read; `*settings` is then as it was. Rules
// that `rules` reported before, for another path, are not this one's
// faults: it reports each once, and leaves alone what it governs. An
// empty `path` (a text that has no file) has the defaults, but `aligned`.
bool path_settings(IgnoreRules &rules, const std::string &path, PathRole role, bool aligned,
                   PathSettings *settings, std::vector<IgnoreRules::Error> *faults);

#endif
