#include "formatter/engine.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "formatter/token_classes.h"

_Thread_local struct env env;

/* The records of one engine call. */
struct engine {
  dyn rules;                         /* the rule set "kivlex" */
  dyn line;                          /* the line being rebuilt, copied from the source */
  int64_t next;                      /* where the next line starts in the source */
  int level;                         /* nesting level, never below 0 */
  int64_t room;                      /* the bytes the output may still take */
  int64_t line_end;                  /* the bytes of a line end: 2 for CR LF */
  int too_large;                     /* the output would pass its room */
  const unsigned char *kind_by_code; /* enum line_kind of each class code: the thread's */
};

/* A rebuilt line, as spans of en->line: the indented code is `indent`
 * blanks then the code; the comment, when there is one, follows it at its
 * tab stop. */
struct rebuilt {
  int64_t indent;
  int64_t code_start, code_len;
  int64_t comment_start, comment_len;
  int has_comment;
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

const unsigned char *line_kinds_for(struct env *e, const dyn *regles, dyn *tmp) {
  /* Filled from codes, which r may leave for another rule set's. */
  static _Thread_local struct classes_lex filled_from;
  static _Thread_local int filled;
  static _Thread_local unsigned char kinds[65536];
  codes_lex_for(e, regles, tmp);
  if (!filled || memcmp(&filled_from, &r, sizeof r) != 0) {
    fill_line_kinds(kinds);
    filled_from = r;
    filled = 1;
  }
  return kinds;
}

int32_t engine_indentation(enum line_kind kind, int32_t level) {
  if (kind == LINE_CLOSER || kind == LINE_MIDDLE) return level > 0 ? 3 * (level - 1) : 0;
  return 3 * level;
}

/* The indentation of a line of the given kind, updating the level. */
static int indent_of(struct engine *en, enum line_kind kind) {
  const int indent = engine_indentation(kind, en->level);
  if (kind == LINE_OPENER) en->level++;
  if (kind == LINE_CLOSER && en->level > 0) en->level--;
  return indent;
}

/* A line this long gives its room back once rebuilt, so that a huge line
 * does not stay alive beside the output; the room of ordinary lines is
 * kept for the next one. */
#define LARGE_TEXT (1 << 20)

static void release_if_large(dyn *d) {
  if (d->len < LARGE_TEXT) return;
  dynFree(&env, d);
  dynInit(&env, d, 0);
}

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

/* The head from the line's ends alone, through bornes_lex: its tokens are
 * scanned without any record of them, whose room for a line of short
 * tokens is many times the line. A token the line lacks reads as 0.
 * Returns 0 for a line without tokens, and when memory ran out
 * (dynAllocFailures tells the caller). */
static int read_line_ends(dyn *rules, const dyn *line, struct engine_line_head *head) {
  struct lex_ends ends;
  if (bornes_lex(&env, rules, line, &ends) != 0 || ends.count == 0) return 0;
  head->first = ends.first_code;
  head->start = ends.first_column;
  if (head->first == r.blank) {
    head->first = ends.second_code;
    head->start = ends.second_column;
  }
  head->comment_col = -1;
  if (head->first != 0 && head->first != r.comment && ends.last_code == r.comment)
    head->comment_col = ends.last_column;
  return 1;
}

engine_head_reader engine_read_head = read_line_ends;

/* The bytes of `line` from the 0-based `start`, at most `count`: none for
 * a start or count below 0 or a start past the end. */
static void span_of(const dyn *line, int64_t start, int64_t count, int64_t *at, int64_t *len) {
  *at = 0;
  *len = 0;
  if (start < 0 || count < 0 || start >= line->len) return;
  *at = start;
  *len = count < line->len - start ? count : line->len - start;
}

/* Lexes the line in en->line and finds its rebuilt spans in *out: the code
 * from its first non-blank token, blanks before a trailing comment after
 * code dropped, and its indentation. Returns 0 for a line without tokens,
 * which is not stored, and for indented code longer than the output's
 * room (en->too_large). */
static int rebuild_line(struct engine *en, struct rebuilt *out) {
  struct engine_line_head head;
  if (!engine_read_head(&en->rules, &en->line, &head)) return 0;
  out->has_comment = head.comment_col != -1;
  out->comment_start = 0;
  out->comment_len = 0;
  if (!out->has_comment) {
    span_of(&en->line, head.start - 1, en->line.len, &out->code_start, &out->code_len);
  } else {
    span_of(&en->line, head.start - 1, head.comment_col - head.start, &out->code_start,
            &out->code_len);
    while (out->code_len > 0 && en->line.data[out->code_start + out->code_len - 1] == ' ')
      --out->code_len;
    span_of(&en->line, head.comment_col - 1, en->line.len, &out->comment_start, &out->comment_len);
  }
  out->indent = indent_of(en, (enum line_kind)en->kind_by_code[(ent16)head.first]);
  if (out->code_len + out->indent > en->room) {
    en->too_large = 1;
    return 0;
  }
  return 1;
}

int32_t engine_tab_stop(int32_t width) { return width + 8 - width % 8; }

/* Copies the next line of the source, without its line feed, into
 * en->line: 1. Returns 0 when no line is left (a source ending with a line
 * feed has no empty line after it), and -1 when memory ran out
 * (dynAllocFailures tells the caller). */
static int next_line(struct engine *en, const dyn *source) {
  const char *from = source->data + en->next, *feed;
  int64_t len;
  if (en->next >= source->len) return 0;
  feed = memchr(from, '\n', (size_t)(source->len - en->next));
  len = feed != NULL ? feed - from : source->len - en->next;
  en->next += len + 1;
  return dynLet(&env, &en->line, from, (int32_t)len) == 0 ? 1 : -1;
}

/* Appends to the output the line ends since the last line stored, then the
 * rebuilt line, its comment (if any) at column `stop`. Returns 0 when
 * memory ran out (dynAllocFailures tells the caller). */
static int store_line(const struct engine *en, dyn *output, int64_t line_ends,
                      const struct rebuilt *line, int32_t stop) {
  const int64_t width = line->indent + line->code_len;
  const int64_t pad = line->has_comment && stop > width ? stop - width : 0;
  const int64_t at = output->len;
  const int64_t len = line_ends + width + pad + line->comment_len;
  char *p;
  if (dynCtrl(&env, output, (int32_t)(at + len), 0) != 0) return 0;
  p = output->data + at;
  memset(p, '\n', (size_t)line_ends);
  p += line_ends;
  memset(p, ' ', (size_t)line->indent);
  p += line->indent;
  memcpy(p, en->line.data + line->code_start, (size_t)line->code_len);
  p += line->code_len;
  if (line->has_comment) {
    memset(p, ' ', (size_t)pad);
    memcpy(p + pad, en->line.data + line->comment_start, (size_t)line->comment_len);
  }
  return dynSetLen(&env, output, (int32_t)(at + len)) == 0;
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
  en->kind_by_code = line_kinds_for(&env, &en->rules, &en->line);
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
  dynFree(&env, &en->rules);
}

/* Rebuilds and stores every line; a line with a trailing comment puts it at
 * stops[line number] when stops is given, else at its own tab stop. Stops
 * at the first line that would pass the output's room. */
static void format_lines(struct engine *en, const dyn *source, dyn *output, const int32_t *stops) {
  int32_t line_no = 0, stored_no = 1; /* an empty first line stands before any */
  struct rebuilt line;
  en->level = 0;
  en->next = 0;
  while (next_line(en, source) == 1) {
    int32_t stop;
    int64_t width;
    ++line_no;
    if (!rebuild_line(en, &line)) {
      if (en->too_large) return;
      continue;
    }
    width = line.indent + line.code_len;
    stop = stops ? stops[line_no] : engine_tab_stop((int32_t)width);
    /* The line ends since the last line stored, then the line. */
    if (!take_room(en, (line_no - stored_no) * en->line_end +
                           (line.has_comment ? (int64_t)stop + line.comment_len : width)))
      return;
    if (!store_line(en, output, line_no - stored_no, &line, stop)) return;
    release_if_large(&en->line);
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
static int32_t *aligned_stops(struct engine *en, const dyn *source, dyn *room) {
  size_t count = 0, cap = 64, run_start, i;
  int32_t *widths = widths_room(room, 0, cap);
  struct rebuilt line;
  int read;
  if (widths == NULL) return NULL;
  widths[count++] = -1; /* line numbers start at 1 */
  en->level = 0;
  en->next = 0;
  /* Every line gets its width, or none are kept: the second pass reads
   * one for each of its lines. */
  while ((read = next_line(en, source)) != 0) {
    if (read < 0) return NULL;
    if (count == cap) {
      cap *= 2;
      if ((widths = widths_room(room, count, cap)) == NULL) return NULL;
    }
    widths[count++] =
        rebuild_line(en, &line) && line.has_comment ? (int32_t)(line.indent + line.code_len) : -1;
    if (en->too_large) return NULL;
    release_if_large(&en->line);
  }
  for (i = 1; i < count; i = run_start) {
    int32_t widest = -1;
    size_t j;
    for (run_start = i; run_start < count && widths[run_start] >= 0; ++run_start)
      if (widths[run_start] > widest) widest = widths[run_start];
    for (j = i; j < run_start; ++j) widths[j] = engine_tab_stop(widest);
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
