#include "formatter/kivfmt_driver.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "formatter/engine.h"

/* The mode selected by an option, or 0 when the text is no option. */
static int mode_of_option(const char *arg) {
  if (strcmp(arg, "-kiv") == 0) return 1;
  if (strcmp(arg, "-kiva") == 0) return 2;
  return 0;
}

/* After a failed read or write: names the backup that an earlier, cut
 * write of the file left (the file may be torn), which stops every read
 * and write until a person has removed it. */
static void report_backup(const char *path) {
  dyn where;
  dynInit(&env, &where, 0);
  if (dynBackupOf(&env, path, &where) == 0)
    printf("Copie de secours d'une mise a jour interrompue : '%s'\n", where.data);
  dynFree(&env, &where);
}

/* Whether `path` is a regular file too large for the engine: told before
 * it is read, so that such a file is neither read nor changed. */
static int too_large_to_format(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > KIVFMT_MAX_SOURCE;
}

static void report_too_large(const char *path) {
  printf("Erreur lors de la MAJ du source formate '%s'\n", path);
  printf("Source trop grand pour etre formate : plus de %d octets\n", KIVFMT_MAX_SOURCE);
}

/* Prints the formatted text and writes it over the source file. The file
 * is written even when the print failed (a full disk, a closed pipe): the
 * print is a copy, and the status -4 tells that it is not whole. */
static void print_and_write(const dyn *output, const char *path, int *status) {
  /* The whole text, NUL bytes included, then the line feed. */
  size_t len = (size_t)output->len;
  int printed = fwrite(output->data, 1, len, stdout) == len && putchar('\n') != EOF &&
                fflush(stdout) == 0 && !ferror(stdout);
  if (dynWrite(&env, output, path) != 0) {
    printf("Erreur lors de la MAJ du source formate '%s'\n", path);
    report_backup(path);
    *status = -3;
  } else if (!printed) {
    *status = -4;
  }
}

int kivfmt_run(int argc, char **argv) {
  int status = 0, path_index = 1, mode = 1, too_large, formatted;
  const char *path;
  dyn source, output;

  init_env(&env);
  if (argc == 3) {
    path_index = 2;
    mode = mode_of_option(argv[1]);
  }
  if ((argc != 2 && argc != 3) || mode == 0) {
    printf("Usage: kivfmt [-kiv|-kiva] <source>\n");
    return -1;
  }
  path = argv[path_index];

  dynInit(&env, &source, 256);
  dynInit(&env, &output, 256);
  too_large = too_large_to_format(path);
  if (!too_large && dynRead(&env, &source, path) != 0) {
    printf("Erreur d'acces au fichier '%s'\n", path);
    report_backup(path);
    status = -2;
  } else if (too_large || source.len > KIVFMT_MAX_SOURCE) {
    /* A pipe, or a file that grew since stat, is told by what was read. */
    report_too_large(path);
    status = -3;
  } else {
    /* An incomplete text is neither printed nor written. */
    formatted = formater_source_checked(&source, &output, mode);
    if (formatted != 0) {
      printf("Erreur lors de la MAJ du source formate '%s'\n", path);
      if (formatted == EFBIG)
        printf("Source formate trop grand : plus de %d octets\n", KIVFMT_MAX_OUTPUT);
      status = -3;
    } else {
      print_and_write(&output, path, &status);
    }
  }
  dynFree(&env, &source);
  dynFree(&env, &output);
  return status;
}
