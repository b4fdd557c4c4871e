/* libkiv's lexer as a whole process, the way kivfmt drives it: every line
 * of a file through `lex` with the rule set "kivlex", its tokens counted
 * from the record. Prints "TOKENS LINES" as the peer scanners do. */
#include <stdio.h>
#include <string.h>

#include "kiv.h"

static struct env g_env;

int main(int argc, char **argv) {
  dyn source, rules, line, tokens;
  const char *p, *end;
  size_t count = 0, lines = 0;
  int status = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  init_env(&g_env);
  dynInit(&g_env, &source, 0);
  dynInit(&g_env, &rules, 0);
  dynInit(&g_env, &line, 0);
  dynInit(&g_env, &tokens, 0);
  if (dynRead(&g_env, &source, argv[1]) != 0 || lire_regles_lex(&g_env, &rules, "kivlex") != 0) {
    fprintf(stderr, "%s: cannot read %s or load kivlex\n", argv[0], argv[1]);
    status = 1;
  }
  for (p = source.data, end = p + (status ? 0 : source.len); p < end;) {
    const char *eol = memchr(p, '\n', (size_t)(end - p));
    const char *stop = eol ? eol : end;
    if (dynLet(&g_env, &line, p, (int32_t)(stop - p)) != 0) {
      status = 1;
      break;
    }
    lex(&g_env, &rules, &line, &tokens);
    if (tokens.len > 0) count += (size_t)dynDcount(&g_env, &tokens, 253, 2, 254);
    lines += eol != NULL;
    p = stop + 1;
  }
  if (status == 0 && (printf("%zu %zu\n", count, lines) < 0 || fflush(stdout) != 0)) status = 1;
  dynFree(&g_env, &tokens);
  dynFree(&g_env, &line);
  dynFree(&g_env, &rules);
  dynFree(&g_env, &source);
  return status;
}
