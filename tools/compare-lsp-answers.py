#!/usr/bin/env python3
"""The language server's answers of two builds, byte for byte: each Kiv
source of examples/ and fuzz/corpus/format, and edited copies of them (line
ends of every kind, block keywords, comments after code, a byte order mark,
spliced in at random places), opened in a session of each build, with and
without aligned comments, asked for whole formatting, diagnostics (pulled
and as sent on opening), semantic tokens, folds, symbols and on-type
formatting at every line. The initialize answer is left out: it states the
capabilities, which a build may widen. Exits 1 at the first session that
differs, showing both.
usage: tools/compare-lsp-answers.py BASELINE_KIV [KIV] [EDITED_COPIES]"""
import glob, json, os, random, subprocess, sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
baseline = sys.argv[1]
kiv = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build/release/kiv/kiv")
copies = int(sys.argv[3]) if len(sys.argv) > 3 else 150
pieces = ["\n", "\r\n", "\r", " ", "sub f", "endsub", "if a then", "endif", "else", "except",
          "end", "begin", "loop", "endloop", "// c", "\ufeff", "foreach i", "endfor",
          "x = 1   // n"]
uri = "file:///nowhere/d.kiv"  # no such file: no settings read


def sources():
    files = sorted(glob.glob(os.path.join(root, "examples/*.kiv")) +
                   glob.glob(os.path.join(root, "fuzz/corpus/format/*")))
    texts = [open(f, "rb").read().decode("utf-8", "replace") for f in files]
    random_ = random.Random(7)
    edited = []
    for _ in range(copies):
        t = random_.choice(texts)
        for _ in range(random_.randint(1, 8)):
            a = random_.randint(0, len(t))
            b = min(len(t), a + random_.randint(0, 4))
            t = t[:a] + random_.choice(pieces) + t[b:]
        edited.append(t)
    return texts + edited


def framed(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def answers(program, text, aligned):
    doc = {"uri": uri}
    messages = [
        {"jsonrpc": "2.0", "id": 0, "method": "initialize",
         "params": {"capabilities": {}, "initializationOptions": {"aligned": aligned}}},
        {"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
            "uri": uri, "languageId": "kiv", "version": 1, "text": text}}}]
    for method in ["textDocument/formatting", "textDocument/diagnostic",
                   "textDocument/semanticTokens/full", "textDocument/foldingRange",
                   "textDocument/documentSymbol"]:
        messages.append({"jsonrpc": "2.0", "id": len(messages), "method": method,
                         "params": {"textDocument": doc}})
    lines = text.replace("\r\n", "\n").replace("\r", "\n").count("\n") + 1
    for line in range(lines + 1):
        messages.append({"jsonrpc": "2.0", "id": len(messages),
                         "method": "textDocument/onTypeFormatting",
                         "params": {"textDocument": doc, "ch": "\n",
                                    "position": {"line": line, "character": 0}}})
    messages += [{"jsonrpc": "2.0", "id": len(messages), "method": "shutdown"},
                 {"jsonrpc": "2.0", "method": "exit"}]
    run = subprocess.run([program, "lsp"], input=b"".join(map(framed, messages)),
                         capture_output=True, check=False)
    out = run.stdout
    return run.returncode, out[out.index(b"Content-Length", 1):]


def main():
    sessions = 0
    for text in sources():
        for aligned in (False, True):
            before, after = answers(baseline, text, aligned), answers(kiv, text, aligned)
            sessions += 1
            if before != after:
                print("differ on %r (aligned: %s)" % (text[:200], aligned))
                print("baseline:", before[1][:600])
                print("this build:", after[1][:600])
                sys.exit(1)
    print("%d sessions, the same answers" % sessions)


main()
