#!/usr/bin/env python3
"""A small language-server client for the cases: starts a server command,
writes framed messages to its standard input as a script says, and prints
every message it reads from the server's standard output, one body a line,
then how the server ended ("status N").

usage: lsp_client.py SCRIPT -- COMMAND...

Script lines (a line of blanks or starting with "#" is skipped):
  send JSON    a message, framed with a Content-Length header
  raw TEXT     bytes sent as they are (Python escapes: "\\r\\n", "\\x00")
  fill N       N bytes "x"
  wait ID      read until the reply with this id (JSON text) has come
  sh COMMAND   a shell command, run in the working directory
  close        close the server's standard input
At the end of the script the client waits for the server to end; the input
stays open unless the script closed it.

In sent text "{uri}" stands for the file URI of the working directory (its
path percent-encoded as the server encodes paths); in printed text that URI
is written back as "{uri}". Every wait has a time limit: a server that
sends nothing more, or does not end, is reported and killed.
"""
import codecs, os, select, subprocess, sys, time

LIMIT = 60.0
PLAIN = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./_~")


def path_uri(path):
    out = "file://"
    for b in os.fsencode(path):
        out += chr(b) if b in PLAIN else "%%%02X" % b
    return out


class Server:
    def __init__(self, cmd):
        self.p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buf = b""
        self.closed = False
        self.uri = path_uri(os.getcwd())

    def write(self, data):
        try:
            self.p.stdin.write(data)
            self.p.stdin.flush()
        except BrokenPipeError:
            pass

    def read_more(self, deadline):
        """Reads what the server wrote; False at its end or at the deadline."""
        left = deadline - time.time()
        if left <= 0:
            return False
        r, _, _ = select.select([self.p.stdout], [], [], left)
        if not r:
            return False
        data = os.read(self.p.stdout.fileno(), 65536)
        if not data:
            return False
        self.buf += data
        return True

    def next_message(self, deadline):
        """The next body, None at the end of output or at the deadline."""
        while True:
            head_end = self.buf.find(b"\r\n\r\n")
            if head_end >= 0:
                head = self.buf[:head_end].decode("latin-1")
                if not head.startswith("Content-Length: ") or not head[16:].isdigit():
                    print("bad frame: " + repr(head))
                    sys.exit(1)
                n = int(head[16:])
                if len(self.buf) >= head_end + 4 + n:
                    body = self.buf[head_end + 4:head_end + 4 + n]
                    self.buf = self.buf[head_end + 4 + n:]
                    return body
            if not self.read_more(deadline):
                return None

    def show(self, body):
        print(body.decode("utf-8", "replace").replace(self.uri, "{uri}"), flush=True)


def id_of(body):
    import json
    try:
        msg = json.loads(body)
    except ValueError:
        return None
    if isinstance(msg, dict) and "id" in msg and "method" not in msg:
        return json.dumps(msg["id"], separators=(",", ":"))
    return None


def give_up(s, what):
    print("no " + what + " within the time limit", flush=True)
    s.p.kill()
    s.p.wait()
    sys.exit(1)


def run(script, cmd):
    s = Server(cmd)
    for line in open(script, encoding="utf-8").read().split("\n"):
        if not line.strip() or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        rest = rest.replace("{uri}", s.uri)
        if word == "send":
            body = rest.encode("utf-8")
            s.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        elif word == "raw":
            s.write(codecs.escape_decode(rest.encode("utf-8"))[0])
        elif word == "fill":
            s.write(b"x" * int(rest))
        elif word == "wait":
            deadline = time.time() + LIMIT
            while True:
                body = s.next_message(deadline)
                if body is None:
                    give_up(s, "reply " + rest)
                s.show(body)
                if id_of(body) == rest:
                    break
        elif word == "sh":
            subprocess.run(rest, shell=True, check=False)
        elif word == "close":
            s.p.stdin.close()
            s.closed = True
        else:
            print("unknown script line: " + line)
            sys.exit(2)
    deadline = time.time() + LIMIT
    while True:
        body = s.next_message(deadline)
        if body is None:
            break
        s.show(body)
    try:
        status = s.p.wait(max(deadline - time.time(), 0.1))
    except subprocess.TimeoutExpired:
        give_up(s, "end of the server")
    if s.buf:
        print("left over: " + repr(s.buf))
    print("status %d" % status)


def main():
    argv = sys.argv[1:]
    cut = argv.index("--")
    run(argv[0], argv[cut + 1:])


if __name__ == "__main__":
    main()
