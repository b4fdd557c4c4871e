#!/usr/bin/env python3
"""The same requests, timed from the client, to kiv lsp on a 10,000-line Kiv
document and to another language's server (clangd) on a 10,000-line C file:
the round trip of each request, median of RUNS (default 20), in ms.
usage: bench/lsp_peer.py [KIV_PROGRAM] [PEER_COMMAND...]"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
kiv = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/kiv/kiv")
peer = sys.argv[2:] or ["clangd", "--log=error"]
runs = int(os.environ.get("RUNS", "20"))


class Client:
    def __init__(self, cmd, workdir):
        self.p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=workdir)
        self.next_id = 0

    def send(self, message):
        body = json.dumps(message).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def receive(self):
        length = 0
        while True:
            line = self.p.stdout.readline()
            if line in (b"\r\n", b""):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(self.p.stdout.read(length))

    def call(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            m = self.receive()
            if m.get("id") == self.next_id and "method" not in m:
                return m
            if "method" in m and "id" in m:  # a request of the server's: answer it
                self.send({"jsonrpc": "2.0", "id": m["id"], "result": None})

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def close(self):
        self.call("shutdown", None)
        self.notify("exit", None)
        self.p.wait(timeout=10)


def kiv_text():
    lines = open(os.path.join(root, "examples/sample.kiv")).read().split("\n")
    return "".join(lines[i % len(lines)].lstrip(" ") + "\n" for i in range(10000))


def c_text():
    out, n = [], 0
    while len(out) < 10000:
        n += 1
        out += ["int f%d(int a, int b) {" % n, "if (a > b) {", "a = a - b;",
                "} else {", "b = b - a; /* swap */", "}", "return a + b;", "}", ""]
    return "\n".join(out[:10000]) + "\n"


def measure(cmd, path, language, text, on_type_line):
    work = os.path.dirname(path)
    with open(path, "w") as f:
        f.write(text)
    client = Client(cmd, work)
    uri = "file://" + path
    client.call("initialize", {"processId": os.getpid(), "rootUri": "file://" + work,
                               "capabilities": {}})
    client.notify("initialized", {})
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": language, "version": 1, "text": text}})
    doc = {"textDocument": {"uri": uri}}
    requests = [
        ("whole formatting", "textDocument/formatting",
         dict(doc, options={"tabSize": 3, "insertSpaces": True})),
        ("semantic tokens", "textDocument/semanticTokens/full", doc),
        ("on-type formatting", "textDocument/onTypeFormatting",
         dict(doc, position={"line": on_type_line, "character": 0}, ch="\n",
              options={"tabSize": 3, "insertSpaces": True})),
        ("document symbols", "textDocument/documentSymbol", doc),
    ]
    results = {}
    client.call(requests[1][1], requests[1][2])  # the first answer waits for the parse
    for label, method, params in requests:
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            answer = client.call(method, params)
            times.append((time.perf_counter() - start) * 1000)
        results[label] = (statistics.median(times), "error" in answer)
    client.close()
    return results


def main():
    if shutil.which(peer[0]) is None:
        print("peer %s not installed: kiv lsp alone" % peer[0])
    with tempfile.TemporaryDirectory() as work:
        rows = [("kiv lsp (10,000 lines of Kiv)",
                 measure([kiv, "lsp"], os.path.join(work, "bench.kiv"), "kiv", kiv_text(), 5000))]
        if shutil.which(peer[0]):
            rows.append(("%s (10,000 lines of C)" % peer[0],
                         measure(peer, os.path.join(work, "bench.c"), "c", c_text(), 5000)))
    labels = list(rows[0][1])
    print("| server | " + " | ".join(labels) + " |")
    print("|---" * (len(labels) + 1) + "|")
    for name, r in rows:
        print("| %s | " % name + " | ".join(
            ("%.2f ms" % r[l][0]) + (" (error)" if r[l][1] else "") for l in labels) + " |")


main()
