/* kivfmt: re-indents one Kiv source file in place. */
#ifndef KIVFMT_DRIVER_H
#define KIVFMT_DRIVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs kivfmt on its command line (argv[0] is the program name): prints the
 * formatted source and writes it back. Returns the exit status: 0, -1
 * (usage), -2 (the file cannot be read), -3 (it cannot be written, or is
 * too large to format) or -4 (written back, but standard output failed:
 * the print is not whole). */
int kivfmt_run(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
