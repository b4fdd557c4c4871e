/* kivconv-host: converts its standard input with one export of kivconv,
 * loaded at run time as any host program loads it.
 *
 *   usage: kivconv-host LIBRARY EXPORT < input > output
 *   e.g.   printf foo | kivconv-host ./libkivconv.so str2base64     -> Zm9v
 *
 * Exit status: 0 converted, 1 the conversion refused its input, 2 usage or
 * loading error. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"

typedef int32_t (*conversion)(struct env *e, const dyn *in, dyn *out);

static struct env env;

/* Appends all of standard input to `in`; returns 0, or -1 on a read error. */
static int read_stdin(dyn *in) {
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
    if (dynConcatSz(&env, in, chunk, (int32_t)n) != 0) return -1;
  return ferror(stdin) ? -1 : 0;
}

int main(int argc, char **argv) {
  void *library;
  conversion convert;
  dyn in, out;
  int status;

  if (argc != 3) {
    fprintf(stderr, "usage: kivconv-host LIBRARY EXPORT < input > output\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "kivconv-host: %s\n", dlerror());
    return 2;
  }
  *(void **)&convert = dlsym(library, argv[2]);
  if (convert == NULL) {
    fprintf(stderr, "kivconv-host: no export named '%s'\n", argv[2]);
    dlclose(library);
    return 2;
  }

  init_env(&env);
  dynInit(&env, &in, 0);
  dynInit(&env, &out, 0);
  if (read_stdin(&in) != 0) {
    fprintf(stderr, "kivconv-host: cannot read standard input\n");
    status = 2;
  } else if (convert(&env, &in, &out) != 0) {
    fprintf(stderr, "kivconv-host: %s refused its input\n", argv[2]);
    status = 1;
  } else {
    fwrite(out.data, 1, (size_t)out.len, stdout);
    status = 0;
  }
  dynFree(&env, &in);
  dynFree(&env, &out);
  dlclose(library);
  return status;
}
