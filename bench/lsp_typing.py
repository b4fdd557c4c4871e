#!/usr/bin/env python3
"""A user typing into a 10,000-line Kiv document, seen from kiv lsp's side:
the server's own CPU time (/proc/PID/schedstat, in nanoseconds) for each
keystroke, beside that of a ping round (a request the server knows nothing
of, answered with its error: framing, JSON, reply) measured in the same run.
KEYS one-character changes (default 1000) at one key each KEY_MS (default
200), Enter every 20th key followed by on-type formatting and a pause of
PAUSE_MS (default 1000), the highlighting asked for every 10th key (as
deltas when the server offers them); the diagnostics the server sends on
its own are counted. Then on-type formatting and the highlighting alone,
each against the same ping, and a ping at the pace of the keys, as a
server woken after a wait pays for cold caches. Times in microseconds of
server CPU.
usage: [KEYS=n] [KEY_MS=n] [PAUSE_MS=n] bench/lsp_typing.py [KIV_PROGRAM]"""
import json, os, queue, subprocess, sys, threading, time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
kiv = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/kiv/kiv")
keys = int(os.environ.get("KEYS", "1000"))
key_gap = int(os.environ.get("KEY_MS", "200")) / 1000
pause = int(os.environ.get("PAUSE_MS", "1000")) / 1000
uri = "file:///tmp/kiv-typing-bench/bench.kiv"  # no such file: no settings read


class Client:
    def __init__(self, cmd):
        self.p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.answers = queue.Queue()
        self.diagnostics = 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            length = 0
            while True:
                line = self.p.stdout.readline()
                if line == b"":
                    return
                if line == b"\r\n":
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            m = json.loads(self.p.stdout.read(length))
            if m.get("method") == "textDocument/publishDiagnostics":
                self.diagnostics += 1
            elif "id" in m:
                self.answers.put(m)

    def send(self, message):
        body = json.dumps(message).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def call(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            m = self.answers.get(timeout=30)
            if m.get("id") == self.next_id:
                return m

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def cpu_ns(self):
        with open("/proc/%d/schedstat" % self.p.pid) as f:
            return int(f.read().split()[0])


def formatted_text():
    lines = open(os.path.join(root, "examples/sample.kiv")).read().split("\n")
    text = "".join(lines[i % len(lines)].lstrip(" ") + "\n" for i in range(10000))
    return subprocess.run([kiv, "fmt", "-"], input=text.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL,
                          check=True).stdout.decode()


def per_call_us(client, count, each):
    """The server's CPU for each of `count` calls of each(), in microseconds."""
    client.call("$/ping", {})  # whatever came before is done
    start = client.cpu_ns()
    for _ in range(count):
        each()
    client.call("$/ping", {})
    return (client.cpu_ns() - start) / 1000 / count


def main():
    client = Client([kiv, "lsp"])
    init = client.call("initialize", {"processId": os.getpid(), "capabilities": {
        "textDocument": {"semanticTokens": {"requests": {"full": {"delta": True}}}}}})
    tokens_provider = init["result"]["capabilities"]["semanticTokensProvider"]
    delta = isinstance(tokens_provider.get("full"), dict) and tokens_provider["full"].get("delta")
    client.notify("initialized", {})
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "kiv", "version": 1, "text": formatted_text()}})
    doc = {"textDocument": {"uri": uri}}
    state = {"result": None}

    def highlight():
        if delta and state["result"] is not None:
            answer = client.call("textDocument/semanticTokens/full/delta",
                                 dict(doc, previousResultId=state["result"]))
        else:
            answer = client.call("textDocument/semanticTokens/full", doc)
        state["result"] = answer["result"].get("resultId")

    def ping():
        client.call("$/ping", {})

    ping_before = per_call_us(client, 1000, ping)
    line, column, version = 5000, 0, 1
    typed = "total = total + 1 "
    client.call("$/ping", {})
    diagnostics_before = client.diagnostics
    start = client.cpu_ns()
    for key in range(1, keys + 1):
        version += 1
        at = {"line": line, "character": column}
        enter = key % 20 == 0
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": at, "end": at},
                                "text": "\n" if enter else typed[(key - 1) % len(typed)]}]})
        if enter:
            line, column = line + 1, 0
            client.call("textDocument/onTypeFormatting", dict(
                doc, position={"line": line, "character": 0}, ch="\n",
                options={"tabSize": 3, "insertSpaces": True}))
        else:
            column += 1
        if key % 10 == 0:
            highlight()
        time.sleep(pause if enter else key_gap)
    client.call("$/ping", {})
    key_us = (client.cpu_ns() - start) / 1000 / keys
    diagnostics = client.diagnostics - diagnostics_before
    ping_after = per_call_us(client, 1000, ping)
    # A server woken after a wait starts from cold caches: the floor of a
    # key is a ping at the same pace.
    paced = per_call_us(client, max(50, keys // 10), lambda: (ping(), time.sleep(key_gap)))
    on_type = per_call_us(client, 200, lambda: client.call(
        "textDocument/onTypeFormatting", dict(doc, position={"line": 5000, "character": 0},
                                              ch="\n", options={"tabSize": 3,
                                                                "insertSpaces": True})))
    full = per_call_us(client, 100, lambda: client.call("textDocument/semanticTokens/full", doc))
    ping_us = (ping_before + ping_after) / 2
    print("| measure | server CPU (us) | x ping |")
    print("|---|---|---|")
    print("| ping round | %.1f | 1.0 |" % ping_us)
    print("| ping round, %d ms apart | %.1f | %.1f |" % (key_gap * 1000, paced, paced / ping_us))
    print("| keystroke, all requests (%d keys, %d ms apart) | %.1f | %.1f (%.1f x paced ping) |"
          % (keys, key_gap * 1000, key_us, key_us / ping_us, key_us / paced))
    print("| on-type formatting, line 5000 | %.1f | %.1f |" % (on_type, on_type / ping_us))
    print("| semantic tokens, full | %.1f | %.1f |" % (full, full / ping_us))
    if delta:
        def edit_and_delta():
            for text, end in (("x", 0), ("", 1)):
                client.notify("textDocument/didChange", {
                    "textDocument": {"uri": uri},
                    "contentChanges": [{"range": {"start": {"line": 5000, "character": 0},
                                                  "end": {"line": 5000, "character": end}},
                                        "text": text}]})
                highlight()
        highlight()
        d = per_call_us(client, 100, edit_and_delta) / 2
        print("| one change, then semantic tokens delta | %.1f | %.1f |" % (d, d / ping_us))
    print("diagnostics sent while typing: %d (Enter pauses: %d)" % (diagnostics, keys // 20))
    client.call("shutdown", None)
    client.notify("exit", None)
    client.p.wait(timeout=10)


main()
