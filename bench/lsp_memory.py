#!/usr/bin/env python3
"""kiv lsp on a document of one huge line: each request's seconds and the
server's peak memory while it answers, also as a multiple of the line, for a
line of MB megabytes of short tokens and one of an unterminated string. The
peak is the server's resident high-water mark, reset before each step
(/proc/PID/clear_refs, which needs root or the server's own user); "open"
is the peak from the start to the diagnostics pushed after didOpen. An
answer the server could not give shows as "error", a server gone as "died".
usage: bench/lsp_memory.py [KIV_PROGRAM] [MB...]   (default 20 100)"""
import json, os, re, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
kiv = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(root, "build/release/kiv/kiv")
sizes = [int(a) for a in sys.argv[2:]] or [20, 100]


def line_of(kind, n):
    if kind == "short tokens":
        unit = "total = price * 12 + tax "
        return unit * (n // len(unit))
    return 'let x = "' + "a" * (n - 9)


class Server:
    def __init__(self, workdir):
        self.p = subprocess.Popen([kiv, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=workdir)
        self.next_id = 0

    def peak_kb(self):
        with open("/proc/%d/status" % self.p.pid) as f:
            return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))

    def reset_peak(self):
        with open("/proc/%d/clear_refs" % self.p.pid, "w") as f:
            f.write("5")

    def send(self, message):
        body = json.dumps(message).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def receive(self):
        """The next message's head (its first bytes, enough for its id or
        method) and whether it is an error; None when the server is gone."""
        length = None
        while True:
            line = self.p.stdout.readline()
            if line == b"":
                return None
            if line == b"\r\n":
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        body = self.p.stdout.read(length)
        return body[:200], re.search(rb'^\{"jsonrpc":"2.0","id":\d+,"error"', body) is not None

    def call(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        want = b'"id":%d,' % self.next_id
        while True:
            m = self.receive()
            if m is None or (want in m[0] and b'"method"' not in m[0]):
                return m

    def wait_for(self, method):
        while True:
            m = self.receive()
            if m is None or method in m[0]:
                return m


def run(kind, mb, work):
    n = mb * 1000 * 1000
    text = line_of(kind, n)
    path = os.path.join(work, "huge.kiv")
    uri = "file://" + path
    server = Server(work)
    doc = {"textDocument": {"uri": uri}}
    rows = []
    try:
        server.call("initialize", {"processId": os.getpid(), "capabilities": {}})
        server.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
        start = time.perf_counter()
        server.send({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {
            "textDocument": {"uri": uri, "languageId": "kiv", "version": 1, "text": text}}})
        del text
        pushed = server.wait_for(b"publishDiagnostics")
        rows.append(("open", time.perf_counter() - start, server.peak_kb(),
                     "died" if pushed is None else "ok"))
        for label, method, params in [
                ("diagnostics", "textDocument/diagnostic", doc),
                ("folds", "textDocument/foldingRange", doc),
                ("symbols", "textDocument/documentSymbol", doc),
                ("semantic tokens", "textDocument/semanticTokens/full", doc),
                ("formatting", "textDocument/formatting",
                 dict(doc, options={"tabSize": 3, "insertSpaces": True}))]:
            server.reset_peak()
            start = time.perf_counter()
            answer = server.call(method, params)
            seconds = time.perf_counter() - start
            if answer is None:
                rows.append((label, seconds, None, "died"))
                break
            rows.append((label, seconds, server.peak_kb(), "error" if answer[1] else "ok"))
    except (BrokenPipeError, ProcessLookupError, FileNotFoundError):
        rows.append(("(server gone)", 0, None, "died"))
    finally:
        server.p.kill()
        server.p.wait()
    for label, seconds, kb, status in rows:
        peak = "%10.1f %10.2f" % (kb / 1024, kb * 1024 / n) if kb else "%10s %10s" % ("-", "-")
        print("%-14s %4d %-16s %8.2f %s  %s" % (kind, mb, label, seconds, peak, status))
    sys.stdout.flush()


def main():
    print("%-14s %4s %-16s %8s %10s %10s  %s" % ("line", "MB", "step", "seconds", "peak_MB",
                                                  "peak/line", "status"))
    with tempfile.TemporaryDirectory() as work:
        for mb in sizes:
            for kind in ("short tokens", "unterminated"):
                run(kind, mb, work)


main()
