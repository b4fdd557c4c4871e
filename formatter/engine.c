#include "formatter/engine.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "formatter/token_classes.h"

_Thread_local struct env env;

/* The records of one engine call. */
struct engine {
  dyn rules;                         /* the rule set "kivlex" */
  dyn line;                          /* the line as taken; then the indented code */
  dyn scratch;                       /* number extractions; the raw code part, then the comment */
  dyn code;                          /* the code part; then the line filled to its tab stop */
  dyn tokens;                        /* the tokens of the line */
  int level;                         /* nesting level, never below 0 */
  int64_t room;                      /* the bytes the output may still take */
  int64_t line_end;                  /* the bytes of a line end: 2 for CR LF */
  int too_large;                     /* the output would pass its room */
  unsigned char kind_by_code[65536]; /* enum line_kind of each class code */
};

/* The lists are written from the last tried to the first, so that a code
 * in two lists keeps the kind of the earlier one (opener, then closer, then
 * middle). */
void fill_line_kinds(unsigned char kind_by_code[65536]) {
  const ent16 openers[] = {r.begin, r.library, r.background, r.sub, r.if_, r.loop, r.foreach};
  const ent16 closers[] = {r.end, r.endsub, r.endif, r.endloop, r.endfor};
  const ent16 middles[] = {r.except, r.else_, r.elseif};
  size_t i;
  memset(kind_by_code, LINE_PLAIN, 65536);
  for (i = 0; i < sizeof middles / sizeof middles[0]; ++i) kind_by_code[middles[i]] = LINE_MIDDLE;
  for (i = 0; i < sizeof closers / sizeof closers[0]; ++i) kind_by_code[closers[i]] = LINE_CLOSER;
  for (i = 0; i < sizeof openers / sizeof openers[0]; ++i) kind_by_code[openers[i]] = LINE_OPENER;
}

/* The indentation of a line of the given kind, updating the level. */
static int indent_of(struct engine *en, enum line_kind kind) {
  switch (kind) {
    case LINE_OPENER:
      return 3 * en->level++;
    case LINE_CLOSER:
      if (en->level > 0) en->level--;
      return 3 * en->level;
    case LINE_MIDDLE:
      return en->level > 0 ? 3 * (en->level - 1) : 0;
    default:
      return 3 * en->level;
  }
}

/* A record that held a text this long gives its room back once read, so
 * that a huge line does not keep every copy of itself alive at once; the
 * room of ordinary lines is kept for the next one. */
#define LARGE_TEXT (1 << 20)

static void release_if_large(dyn *d) {
  if (d->len < LARGE_TEXT) return;
  dynFree(&env, d);
  dynInit(&env, d, 0);
}

/* Lines of this many bytes or more are read through bornes_lex rather than
 * a token record, which for a line of short tokens is many times the line.
 * The tests lower it to run both roads over the same sources; nothing else
 * writes it. */
int64_t engine_large_line = LARGE_TEXT;

/* The most bytes the output may take (KIVFMT_MAX_OUTPUT). The tests lower
 * it to reach it with small sources; nothing else writes it. */
int64_t engine_max_output = KIVFMT_MAX_OUTPUT;

/* Takes `bytes` from the output's room; when they pass it, 0, and the run
 * stops: nothing more is built. */
static int take_room(struct engine *en, int64_t bytes) {
  if (bytes > en->room) {
    en->too_large = 1;
    return 0;
  }
  en->room -= bytes;
  return 1;
}

/* What rebuild_line reads of a line's tokens. */
struct line_head {
  ent16 first;         /* the class of the first non-blank token */
  int32_t start;       /* its start column, from 1 */
  int32_t comment_col; /* the start column of a trailing comment; -1 without */
};

static int64_t token_value(struct engine *en, int32_t field, int32_t value) {
  return dynExtractSubFieldAsNumber(&env, &en->tokens, field, value, &en->scratch);
}

/* Lexes the line in en->line into the token record and reads its head from
 * it. Returns 0 for a line without tokens. */
static int read_token_record(struct engine *en, struct line_head *head) {
  int32_t n, value_index = 1;
  lex(&env, &en->rules, &en->line, &en->tokens);
  if (en->tokens.len == 0) return 0;
  n = dynDcount(&env, &en->tokens, KIV_VALUE_MARK, 2, KIV_FIELD_MARK);
  head->first = (ent16)token_value(en, 2, 1);
  if (head->first == r.blank) {
    head->first = (ent16)token_value(en, 2, 2);
    value_index = 2;
  }
  head->start = (int32_t)token_value(en, 3, value_index);
  head->comment_col = -1;
  if (head->first != 0 && head->first != r.comment && token_value(en, 2, n) == r.comment)
    head->comment_col = (int32_t)token_value(en, 3, n);
  release_if_large(&en->tokens);
  return 1;
}

/* The same head from the line's ends alone, for a huge line: the same
 * values as the record gives, a token the line lacks reading as 0. Returns
 * 0 for a line without tokens, and when memory ran out (dynAllocFailures
 * tells the caller). */
static int read_line_ends(struct engine *en, struct line_head *head) {
  struct lex_ends ends;
  if (bornes_lex(&env, &en->rules, &en->line, &ends) != 0 || ends.count == 0) return 0;
  head->first = (ent16)ends.first_code;
  head->start = (int32_t)ends.first_column;
  if (head->first == r.blank) {
    head->first = (ent16)ends.second_code;
    head->start = (int32_t)ends.second_column;
  }
  head->comment_col = -1;
  if (head->first != 0 && head->first != r.comment && ends.last_code == r.comment)
    head->comment_col = (int32_t)ends.last_column;
  return 1;
}

/* Lexes the line in en->line and rebuilds it: afterwards en->line holds the
 * indented code and, when the line ends with a comment after code, that
 * comment is in en->scratch and *has_comment is 1. Returns 0 for a line
 * without tokens, which is not stored, and for indented code longer than
 * the output's room, which is not built (en->too_large). */
static int rebuild_line(struct engine *en, int *has_comment) {
  struct line_head head;
  int32_t start, comment_col, len, indent;
  if (!(en->line.len < engine_large_line ? read_token_record(en, &head)
                                         : read_line_ends(en, &head)))
    return 0;
  start = head.start;
  comment_col = head.comment_col;

  len = (int32_t)en->line.len;
  if (comment_col == -1) {
    dynSubstr(&env, &en->line, &en->code, start - 1, len - (start - 1), 1, 0, '\n', 0);
  } else {
    dynSubstr(&env, &en->line, &en->scratch, start - 1, comment_col - start, 1, 0, '\n', 0);
    dynTrim(&env, &en->scratch, &en->code, " ", 2);
    dynSubstr(&env, &en->line, &en->scratch, comment_col - 1, len - (comment_col - 1), 1, 0, '\n',
              0);
  }
  indent = indent_of(en, (enum line_kind)en->kind_by_code[head.first]);
  if ((int64_t)en->code.len + indent > en->room) {
    en->too_large = 1;
    return 0;
  }
  dynFmt(&env, &en->code, &en->line, "R", " ", (int32_t)en->code.len + indent);
  release_if_large(&en->code);
  *has_comment = comment_col != -1;
  return 1;
}

/* The tab stop of a comment after code of `width` columns: the smallest
 * multiple of 8 above it. */
static int32_t tab_stop(int32_t width) { return width + 8 - width % 8; }

/* Stores the rebuilt line as output line `line_no`, its comment (if any)
 * at column `stop`. */
static void store_line(struct engine *en, dyn *output, int32_t line_no, int has_comment,
                       int32_t stop) {
  dyn *text = &en->line;
  if (has_comment) {
    dynFmt(&env, &en->line, &en->code, "L", " ", stop);
    release_if_large(&en->line);
    dynConcat(&env, &en->code, &en->scratch);
    text = &en->code;
  }
  dynStoreSz(&env, output, line_no, 0, text->data, (int32_t)text->len, '\n', 0);
}

/* Loads the rule set; when it cannot be had, output becomes a copy of the
 * source and 0 is returned. */
static int open_engine(struct engine *en, dyn *source, dyn *output) {
  dynInit(&env, &en->rules, 0);
  if (lire_regles_lex(&env, &en->rules, "kivlex") != 0) {
    dynLet(&env, output, source->data, (int32_t)source->len);
    dynFree(&env, &en->rules);
    return 0;
  }
  dynSetLen(&env, output, 0);
  en->room = engine_max_output;
  en->line_end = 1;
  en->too_large = 0;
  dynInit(&env, &en->line, 0);
  dynInit(&env, &en->scratch, 0);
  dynInit(&env, &en->code, 0);
  dynInit(&env, &en->tokens, 0);
  init_codes_lex(&env, &en->rules, &en->line);
  fill_line_kinds(en->kind_by_code);
  return 1;
}

/* Removes the carriage returns of a CR LF source; returns whether it was. */
static int strip_crlf(dyn *source) {
  if (dynIndexSz(&env, source, "\r\n", 2, 1) < 0) return 0;
  dynErase(&env, source, "\r");
  return 1;
}

/* Puts back the carriage returns that strip_crlf took. */
static void restore_crlf(dyn *output) { dynChange(&env, output, "\n", "\r\n", 0); }

static void close_engine(struct engine *en) {
  dynFree(&env, &en->line);
  dynFree(&env, &en->scratch);
  dynFree(&env, &en->code);
  dynFree(&env, &en->tokens);
  dynFree(&env, &en->rules);
}

/* Rebuilds and stores every line; a line with a trailing comment puts it at
 * stops[line number] when stops is given, else at its own tab stop. Stops
 * at the first line that would pass the output's room. */
static void format_lines(struct engine *en, dyn *source, dyn *output, const int32_t *stops) {
  int32_t line_no = 0, stored_no = 1; /* an empty first line stands before any */
  int has_comment;
  en->level = 0;
  dynRemove(&env, source, NULL, 0, -1);
  while (dynRemove(&env, source, &en->line, 10, 0) >= 0) {
    int32_t stop;
    ++line_no;
    if (!rebuild_line(en, &has_comment)) {
      if (en->too_large) return;
      continue;
    }
    stop = stops ? stops[line_no] : tab_stop((int32_t)en->line.len);
    /* The line ends since the last line stored, then the line. */
    if (!take_room(en, (line_no - stored_no) * en->line_end +
                           (has_comment ? (int64_t)stop + en->scratch.len : en->line.len)))
      return;
    store_line(en, output, line_no, has_comment, stop);
    stored_no = line_no;
  }
}

/* The end of a run: its carriage returns put back, and its status. */
static int close_engine_run(struct engine *en, dyn *output) {
  const int too_large = en->too_large;
  if (!too_large && en->line_end == 2) restore_crlf(output);
  close_engine(en);
  return too_large ? EFBIG : 0;
}

int formater_source(dyn *source, dyn *output, int mode) {
  struct engine en;
  if (mode == 2) return formater_source_mode2(source, output);
  if (!open_engine(&en, source, output)) return 0;
  if (strip_crlf(source)) en.line_end = 2;
  format_lines(&en, source, output, NULL);
  return close_engine_run(&en, output);
}

int formater_source_checked(dyn *source, dyn *output, int mode) {
  const int64_t failures = dynAllocFailures(&env);
  const int status = formater_source(source, output, mode);
  if (dynAllocFailures(&env) != failures) return ENOMEM;
  return status;
}

/* Room for `count` widths in `room`, keeping the `used` first ones; NULL
 * when it cannot be had. A record holds them, rather than malloc, so that
 * memory that runs out is counted by libkiv like any other, and the driver
 * writes nothing. */
static int32_t *widths_room(dyn *room, size_t used, size_t count) {
  if (count > INT32_MAX / sizeof(int32_t)) return NULL;
  /* The length covers the widths written, which growing keeps. */
  if (dynSetLen(&env, room, (int32_t)(used * sizeof(int32_t))) != 0 ||
      dynCtrl(&env, room, (int32_t)(count * sizeof(int32_t)), 0) != 0)
    return NULL;
  return (int32_t *)(void *)room->data;
}

/* The comment column of every line for mode 2 (index: line number), in
 * `room`: a first pass measures the indented code of each line with a
 * trailing comment, and each run of such consecutive lines gets the tab
 * stop of its longest. NULL when memory ran out: mode 2 then formats as
 * mode 1, and dynAllocFailures tells the driver; NULL too when a line is
 * longer than the output's room (en->too_large). */
static int32_t *aligned_stops(struct engine *en, dyn *source, dyn *room) {
  size_t count = 0, cap = 64, run_start, i;
  int32_t *widths = widths_room(room, 0, cap);
  int has_comment;
  if (widths == NULL) return NULL;
  widths[count++] = -1; /* line numbers start at 1 */
  en->level = 0;
  dynRemove(&env, source, NULL, 0, -1);
  while (dynRemove(&env, source, &en->line, 10, 0) >= 0) {
    if (count == cap) {
      cap *= 2;
      if ((widths = widths_room(room, count, cap)) == NULL) return NULL;
    }
    widths[count++] = rebuild_line(en, &has_comment) && has_comment ? (int32_t)en->line.len : -1;
    if (en->too_large) return NULL;
  }
  for (i = 1; i < count; i = run_start) {
    int32_t widest = -1;
    size_t j;
    for (run_start = i; run_start < count && widths[run_start] >= 0; ++run_start)
      if (widths[run_start] > widest) widest = widths[run_start];
    for (j = i; j < run_start; ++j) widths[j] = tab_stop(widest);
    if (run_start == i) ++run_start;
  }
  return widths;
}

int formater_source_mode2(dyn *source, dyn *output) {
  struct engine en;
  int32_t *stops;
  dyn room;
  if (!open_engine(&en, source, output)) return 0;
  if (strip_crlf(source)) en.line_end = 2;
  dynInit(&env, &room, 0);
  stops = aligned_stops(&en, source, &room);
  if (!en.too_large) format_lines(&en, source, output, stops);
  dynFree(&env, &room);
  return close_engine_run(&en, output);
}
