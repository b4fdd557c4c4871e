// kiv lsp: the language server, on standard input and output.
#ifndef KIV_LSP_LSP_COMMAND_H
#define KIV_LSP_LSP_COMMAND_H

#include "common/command_words.h"
#include "common/streams.h"

// Runs `kiv lsp` (argv[0] is "lsp") until the client's exit notification or
// the end of its input. Returns what the protocol gives exit: 0 after
// shutdown, 1 without; 2 (common/exit_status.h) for an input that ends or
// breaks its framing, an output that cannot be written (left in the error
// of io.out, which the caller reports, as for every command), or usage.
int run_lsp(int argc, char **argv, const Streams &io);

// The words `kiv lsp` takes: its options.
CommandWords lsp_words();

#endif
