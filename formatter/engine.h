/* The indentation engine of kivfmt. */
#ifndef KIVFMT_ENGINE_H
#define KIVFMT_ENGINE_H

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The environment of the thread's engine calls (defined by the driver): one
 * per thread, so that threads format files side by side. */
#ifdef __cplusplus
extern thread_local struct env env;
#else
extern _Thread_local struct env env;
#endif

/* Re-indents `source` into `output` (empty on entry). Mode 2 aligns the
 * trailing comments of consecutive lines (formater_source_mode2); any other
 * mode indents each line on its own. When the rule set "kivlex" cannot be
 * loaded, `output` is an exact copy of `source`. The source may be changed:
 * its carriage returns go when it has CR LF line ends, and its read cursor
 * moves. */
void formater_source(dyn *source, dyn *output, int mode);

/* Mode 2: as mode 1, except that the trailing comments of a run of
 * consecutive lines that each have one all start at the smallest multiple
 * of 8 beyond the longest indented code of the run. When memory for those
 * columns runs out, the text is formatted as mode 1 and dynAllocFailures
 * counts the failure: a caller checks it before using the output. */
void formater_source_mode2(dyn *source, dyn *output);

#ifdef __cplusplus
}
#endif

#endif
