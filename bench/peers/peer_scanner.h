/* The entry point of the benchmark's peer scanners. */
#ifndef KIV_PEER_SCANNER_H
#define KIV_PEER_SCANNER_H

#include <stddef.h>

/* Counts the tokens of `size` bytes at `text` (two NUL bytes follow them)
 * and sets *lines to the number of line feeds. */
size_t peer_count_tokens(const unsigned char *text, size_t size, size_t *lines);

#endif
