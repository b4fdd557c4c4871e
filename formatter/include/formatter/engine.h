/* The indentation engine of kivfmt. */
#ifndef KIVFMT_ENGINE_H
#define KIVFMT_ENGINE_H

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The program's environment, which the engine reaches as a global
 * (defined with it, for every program that links it): thread-local, as
 * kiv.h asks of a program that calls libkiv from several threads, so that
 * threads format files side by side. */
#ifdef __cplusplus
extern thread_local struct env env;
#else
extern _Thread_local struct env env;
#endif

/* The largest source the engine formats, in bytes. Within it every line it
 * builds, indentation and comment tab stop included, stays below 2 GiB, the
 * most that the 32-bit lengths of its calls carry (a level of indentation
 * takes an opener line of 3 bytes at least). Callers refuse a larger
 * source before the engine runs. */
#define KIVFMT_MAX_SOURCE (INT32_MAX - 16)

/* The largest text the engine builds, carriage returns put back included:
 * the largest source, so that every result can be formatted again. Deep
 * nesting makes a small source's result many times its size (a level of
 * indentation is 3 bytes on every line inside it); a run whose result
 * would pass this stops before the line that passes it is built. */
#define KIVFMT_MAX_OUTPUT KIVFMT_MAX_SOURCE

/* Re-indents `source` (at most KIVFMT_MAX_SOURCE bytes) into `output`
 * (empty on entry). Mode 2 aligns the trailing comments of consecutive
 * lines (formater_source_mode2); any other mode indents each line on its
 * own. When the rule set "kivlex" cannot be loaded, `output` is an exact
 * copy of `source`. The source may be changed: its carriage returns go when
 * it has CR LF line ends, and its read cursor moves. Returns 0, or EFBIG
 * when the result would pass KIVFMT_MAX_OUTPUT bytes: `output` then holds
 * its first lines only and must be neither shown nor written. Memory that
 * runs out is not told here (see formater_source_checked). */
int formater_source(dyn *source, dyn *output, int mode);

/* formater_source, and whether its text is whole: memory that ran out
 * inside the engine shows only in the thread's count of dynAllocFailures,
 * read here before and after it. Returns 0, EFBIG as formater_source, or
 * ENOMEM when memory ran out: `output` is then incomplete and must be
 * neither shown nor written. */
int formater_source_checked(dyn *source, dyn *output, int mode);

/* Mode 2: as mode 1, except that the trailing comments of a run of
 * consecutive lines that each have one all start at the smallest multiple
 * of 8 beyond the longest indented code of the run. When memory for those
 * columns runs out, the text is formatted as mode 1 and dynAllocFailures
 * counts the failure: a caller checks it before using the output. Returns
 * as formater_source. */
int formater_source_mode2(dyn *source, dyn *output);

/* What a line does to the nesting level, from the class of its first
 * non-blank token: an opener opens a block, a closer ends one, a middle
 * (else, elseif, except) continues the block it stands in. */
enum line_kind { LINE_PLAIN, LINE_OPENER, LINE_CLOSER, LINE_MIDDLE };

/* Fills kind_by_code, indexed by class code, with the line kind of each
 * code, from the token-class record r that init_codes_lex filled: the one
 * classification of lines, used by the engine and by the block check. */
void fill_line_kinds(unsigned char kind_by_code[65536]);

/* The indentation of a line of `kind` under `level` blocks open before
 * it: 3 columns a level, one level less for a closer or a middle word
 * (none below 0). The engine's rule, which the language server applies to
 * the lines it rebuilds alone. */
int32_t engine_indentation(enum line_kind kind, int32_t level);

/* The tab stop of a comment after code of `width` columns: the smallest
 * multiple of 8 above it. */
int32_t engine_tab_stop(int32_t width);

/* What the engine reads of a line's tokens: the class of its first
 * non-blank token and that token's start column (from 1; 0 when the line
 * holds blanks alone), and the start column of a trailing comment after
 * code (-1 without one). */
struct engine_line_head {
  int32_t first;
  int64_t start;
  int64_t comment_col;
};

/* Reads the head of `line` (no line feed inside) under `rules`: 1, or 0
 * for a line without tokens and when memory ran out. */
typedef int (*engine_head_reader)(dyn *rules, const dyn *line, struct engine_line_head *head);

/* The engine's reader of line heads: the line's ends, through bornes_lex.
 * The tests put a reader of the whole token record here, to check that
 * both give the same bytes; nothing else writes it. */
extern engine_head_reader engine_read_head;

/* The thread's r filled from `regles` (codes_lex_for) and its line kinds,
 * as fill_line_kinds gives them, in the thread's own table: it is filled
 * again only by a call that finds r changed, so it stays valid, on this
 * thread, for as long as the thread loads rule sets of the same classes.
 * `tmp` is scratch. */
const unsigned char *line_kinds_for(struct env *e, const dyn *regles, dyn *tmp);

#ifdef __cplusplus
}
#endif

#endif
