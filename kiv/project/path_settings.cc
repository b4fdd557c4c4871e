/*
 * Asks the ignore rules first, for the roles that heed them, then takes the walk's settings or
 * looks them up; `*settings` is assigned only where success is certain.
 */
#include "project/path_settings.h"

#include <cstddef>

bool path_settings(IgnoreRules &rules, const std::string &path, PathRole role, bool aligned,
                   PathSettings *settings, std::vector<IgnoreRules::Error> *faults) {
  faults->clear();
  PathSettings found;
  found.format.aligned = aligned;
  if (path.empty()) {
    *settings = found;
    return true;
  }
  bool ignored = false;
  if (role == PathRole::alone || role == PathRole::forced) {
    // `rules` keeps what earlier lookups reported: only this one's faults
    // are this path's.
    const size_t reported = rules.errors().size();
    ignored = rules.skips_file(path);
    if (rules.errors().size() > reported) {
      faults->assign(rules.errors().begin() + static_cast<std::ptrdiff_t>(reported),
                     rules.errors().end());
      return false;
    }
  }
  // Null also when the walk read no settings for this path; the lookup below then serves it.
  const PathSettings *walked = role == PathRole::walked ? rules.walked_settings(path) : nullptr;
  if (walked != nullptr) {
    found = *walked;
  } else if (std::string config, reason; !rules.settings_for(path, &found, &config, &reason)) {
    faults->push_back({path, config.empty() ? reason : config + ": " + reason});
    return false;
  }
  // The walk's copy replaced the flag set at the start, so `aligned` is joined in again: it turns
  // alignment on, never off.
  found.format.aligned = found.format.aligned || aligned;
  found.ignored = ignored;
  *settings = found;
  return true;
}
