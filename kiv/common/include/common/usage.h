// The answer of a command to a command line it cannot run or to --help.
#ifndef KIV_COMMON_USAGE_H
#define KIV_COMMON_USAGE_H

#include <cstdio>

#include "common/exit_status.h"
#include "common/streams.h"
#include "common/translation.h"

// After reading its command line (`parsed`: it was right; `help`: it asked
// for help): 2 with the usage on standard error, 0 with it on standard
// output, or -1 when the command is to run. `usage` is a message as
// written, shown translated.
inline int usage_status(bool parsed, bool help, const char *usage, const Streams &io) {
  if (parsed && !help) return -1;
  std::fputs(translated(usage), parsed ? io.out : io.err);
  return parsed ? kStatusDone : kStatusFailed;
}

// The same, but a wrong command line gets a short answer: the message that
// said what is wrong (already printed) is followed by where the help is.
inline int usage_hint_status(bool parsed, bool help, const char *usage, const char *command,
                             const Streams &io) {
  if (parsed) return usage_status(parsed, help, usage, io);
  std::fputs(translated_with("Aide : %s --help\n", {command}).c_str(), io.err);
  return kStatusFailed;
}

#endif
