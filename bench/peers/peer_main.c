/* A peer scanner as a whole process: reads a file, counts its tokens and
 * prints "TOKENS LINES". */
#include <stdio.h>
#include <stdlib.h>

#include "peer_scanner.h"

int main(int argc, char **argv) {
  FILE *f;
  long size;
  unsigned char *text;
  size_t lines, tokens;
  if (argc != 2 || (f = fopen(argv[1], "rb")) == NULL) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0 ||
      (text = malloc((size_t)size + 2)) == NULL || fread(text, 1, (size_t)size, f) != (size_t)size) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  fclose(f);
  text[size] = text[size + 1] = 0;
  tokens = peer_count_tokens(text, (size_t)size, &lines);
  free(text);
  if (printf("%zu %zu\n", tokens, lines) < 0 || fflush(stdout) != 0) return 1;
  return 0;
}
