// The one rule of exit statuses, command by command and mode by mode: 0
// done, 1 only for a file that would change, 2 for whatever stopped a job,
// which wins over 1; block warnings never count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"
#include "lsp/framing.h"

namespace {

// The header is made from the byte count of the body, so framed messages can be put end to end to
// form one standard input, as LexConvAndLsp does.
std::string framed(const std::string &body) { return framed_header(body.size()) + body; }

// Checks tables of runs, one row per run. expect_each takes the rows in order: paths_of writes the
// files afresh and puts real paths in place of the capital words, run_kiv runs the command on the
// row's input, then the status and standard error are compared. Standard output is not compared
// here.
class KivExitStatus : public kiv_test::KivFmt {
 protected:
  // A formatted source whose block is left open: a warning, no change.
  static inline const std::string kWarned = "if x then\n   y = 1";

  struct Case {
    // Only labels the row in the trace of a failure; it has no effect on the run.
    const char *name;
    std::vector<std::string> args;  // CLEAN, CHANGE, WARNED, MISSING and RULES stand for paths
    std::string input;              // on standard input
    int status;
    const char *err;  // a part of standard error; "" when it must be empty
  };

  // Each row's paths, written again for each row, as a write run changes them.
  std::vector<std::string> paths_of(const std::vector<std::string> &args) {
    // Nothing here writes missing.kiv, which is how MISSING comes to name a file that is not
    // there.
    file("clean.kiv", kFormatted);
    file("change.kiv", kUnformatted);
    file("warned.kiv", kWarned);
    file("ok.rules", "word 1 [a-z]+\n");
    // The second rule has its range backwards on purpose. In num 2 [9-0] the bracket is column 7
    // and the 9 column 8, which is where LexConvAndLsp expects the message, :2:8:, and its caret.
    file("bad.rules", "word 1 [a-z]+\nnum 2 [9-0]\n");
    file("bytes.bin", "abc");
    std::vector<std::string> out;
    // An argument is replaced only when the whole of it is one of these words; options, command
    // names and the lone - go through unchanged. BAD_RULES and BYTES are replaced in the same way.
    for (const std::string &a : args) {
      if (a == "CLEAN")
        out.push_back(path("clean.kiv"));
      else if (a == "CHANGE")
        out.push_back(path("change.kiv"));
      else if (a == "WARNED")
        out.push_back(path("warned.kiv"));
      else if (a == "MISSING")
        out.push_back(path("missing.kiv"));
      else if (a == "RULES")
        out.push_back(path("ok.rules"));
      else if (a == "BAD_RULES")
        out.push_back(path("bad.rules"));
      else if (a == "BYTES")
        out.push_back(path("bytes.bin"));
      else
        out.push_back(a);
    }
    return out;
  }

  void expect_each(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      // Without the trace, a failure would show only the line of the shared check below, not the
      // row it came from.
      SCOPED_TRACE(c.name);
      const kiv_test::KivRun r = kiv_test::run_kiv(paths_of(c.args), c.input);
      EXPECT_EQ(r.status, c.status) << r.err;
      // An empty err is a strict demand, that nothing at all was written, while any other is only
      // searched for. The first character is read here, so a row must not hold a null pointer.
      if (*c.err == '\0')
        EXPECT_EQ(r.err, "");
      else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
};

TEST_F(KivExitStatus, FmtOnFiles) {
  const char *missing = "fichier introuvable", *warning = "avertissement: bloc 'if' non ferme";
  // Write mode gives 0 even when it had a file to change; the same file gives 1 under --check and
  // --diff. The failing file is tried both after and before the one to change, because a status
  // taken from the last file alone would pass the first order, with 2, and fail the second, with
  // 1.
  expect_each({
      {"write: clean", {"fmt", "CLEAN"}, "", 0, ""},
      {"write: to change", {"fmt", "CHANGE"}, "", 0, ""},
      {"write: failed", {"fmt", "MISSING"}, "", 2, missing},
      {"write: to change and failed", {"fmt", "CHANGE", "MISSING"}, "", 2, missing},
      {"write: warnings only", {"fmt", "WARNED"}, "", 0, warning},
      {"--check: clean", {"fmt", "--check", "CLEAN"}, "", 0, ""},
      {"--check: to change", {"fmt", "--check", "CHANGE"}, "", 1, ""},
      {"--check: failed", {"fmt", "--check", "MISSING"}, "", 2, missing},
      {"--check: to change and failed", {"fmt", "--check", "CHANGE", "MISSING"}, "", 2, missing},
      {"--check: failed, then to change", {"fmt", "--check", "MISSING", "CHANGE"}, "", 2, missing},
      {"--check: warnings only", {"fmt", "--check", "WARNED"}, "", 0, warning},
      {"--diff: clean", {"fmt", "--diff", "CLEAN"}, "", 0, ""},
      {"--diff: to change", {"fmt", "--diff", "CHANGE"}, "", 1, ""},
      {"--diff: failed", {"fmt", "--diff", "MISSING"}, "", 2, missing},
      {"--diff: to change and failed", {"fmt", "--diff", "CHANGE", "MISSING"}, "", 2, missing},
      {"--diff: warnings only", {"fmt", "--diff", "WARNED"}, "", 0, warning},
      {"-q --check: to change", {"fmt", "-q", "--check", "CHANGE"}, "", 1, ""},
      {"usage", {"fmt", "--nothing"}, "", 2, "option inconnue"},
  });
}

TEST_F(KivExitStatus, FmtOnStandardInput) {
  const char *warning = "avertissement: bloc 'if' non ferme";
  // A lone - and no path at all both read standard input in write mode, but --check and --diff
  // insist on the -. The rows without it expect 2 even when the input is already formatted, so the
  // refusal does not depend on what the input holds.
  expect_each({
      {"write: clean", {"fmt", "-"}, kFormatted, 0, ""},
      {"write: to change", {"fmt", "-"}, kUnformatted, 0, ""},
      {"write without PATH", {"fmt"}, kUnformatted, 0, ""},
      {"write: warnings only", {"fmt", "-"}, kWarned, 0, warning},
      {"--check: clean", {"fmt", "--check", "-"}, kFormatted, 0, ""},
      {"--check: to change", {"fmt", "--check", "-"}, kUnformatted, 1, ""},
      {"--check: warnings only", {"fmt", "--check", "-"}, kWarned, 0, warning},
      {"--diff: clean", {"fmt", "--diff", "-"}, kFormatted, 0, ""},
      {"--diff: to change", {"fmt", "--diff", "-"}, kUnformatted, 1, ""},
      // A CI script that lost its PATHs must not pass on an empty input.
      {"--check without PATH",
       {"fmt", "--check"},
       "",
       2,
       "kiv fmt: --check et --diff attendent un CHEMIN (- pour l'entree standard)\n"
       "Aide : kiv fmt --help\n"},
      {"--diff without PATH", {"fmt", "--diff"}, kUnformatted, 2, "attendent un CHEMIN"},
      {"--check -q without PATH", {"fmt", "-q", "--check"}, kFormatted, 2, "attendent un CHEMIN"},
      {"--stdin-filename without -",
       {"fmt", "--check", "--stdin-filename", "a.kiv"},
       kFormatted,
       2,
       "attendent un CHEMIN"},
  });
  // Standard input that cannot be read: a directory.
  const int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The runs below need a real descriptor, so the test stops here if the directory did not open.
  ASSERT_GE(dir, 0);
  // The first entry is itself the path and stands for write mode: it gives fmt -, while the other
  // two get the - added, as in fmt --check -.
  for (const char *mode : {"-", "--check", "--diff"}) {
    std::vector<std::string> args = {"fmt", mode};
    if (args.back() != "-") args.push_back("-");
    const kiv_test::KivRun r = kiv_test::run_kiv_reading(args, dir);
    EXPECT_EQ(r.status, 2) << mode << ": " << r.err;
    // The whole text is compared, not a part: one line, the same in the three modes, with no usage
    // or second message after it.
    EXPECT_EQ(r.err, "kiv fmt: -: c'est un repertoire\n") << mode;
  }
  // The three runs read from the same descriptor, so it is closed only after the last one.
  close(dir);
}

TEST_F(KivExitStatus, LexConvAndLsp) {
  // initialize and shutdown are requests and carry an id; exit is a notification and has none.
  const std::string initialize = framed(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
                    shutdown = framed(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})"),
                    exit = framed(R"({"jsonrpc":"2.0","method":"exit"})");
  // The lsp rows differ in how the session ends. An exit after shutdown gives 0; an exit without
  // it gives 1, the status the Language Server Protocol sets for that case, not a sign of a file
  // to change. Input that stops before exit, or a header with a negative length, gives 2. In the
  // refused conv input, 0g, the g is no hexadecimal digit.
  expect_each({
      {"lex: compiled", {"lex", "RULES"}, "", 0, ""},
      {"lex: a rule that fails to parse",
       {"lex", "BAD_RULES"},
       "",
       2,
       ":2:8: intervalle inverse (statut 4)\nnum 2 [9-0]\n       ^\n"},
      {"lex: a missing rule file", {"lex", "MISSING"}, "", 2, "fichier introuvable"},
      {"lex: usage", {"lex"}, "", 2, "fichier de regles manquant"},
      {"conv: converted", {"conv", "b64", "BYTES"}, "", 0, ""},
      {"conv: refused input", {"conv", "unhex"}, "0g", 2, "paire hexadecimale invalide"},
      {"conv: a missing file", {"conv", "hex", "MISSING"}, "", 2, "fichier introuvable"},
      {"conv: usage", {"conv", "rot13"}, "", 2, "Usage: kiv conv"},
      {"lsp: shutdown then exit", {"lsp"}, initialize + shutdown + exit, 0, ""},
      {"lsp: exit without shutdown", {"lsp"}, initialize + exit, 1, ""},
      {"lsp: input that ends", {"lsp"}, initialize, 2, "fin de l'entree sans exit"},
      {"lsp: broken framing", {"lsp"}, "Content-Length: -5\r\n\r\n", 2, "flux illisible"},
      {"lsp: usage", {"lsp", "--tcp"}, "", 2, "argument inconnu"},
      {"kiv: an unknown command", {"kiv-nothing"}, "", 2, "commande inconnue"},
  });
}

}  // namespace
