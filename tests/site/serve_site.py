#!/usr/bin/env python3
"""Serves a generated sample catalog site on 127.0.0.1 over HTTP/1.1 with keep-alive.

    serve_site.py --out DIR [--seed N --firms N --products N] [--port 0] [--port-file F]
                  [--home-domain D] [--log F] [--fail TARGET=KIND[:once] ...]
                  [--fail-file F] [--same-name A,B] [--every-firm-products]
                  [--lean]

The site is generated into DIR with the catalog host and the image host both
"127.0.0.1:PORT", so that images come from this server too. The port is written to
--port-file once the server accepts connections. Every request is logged to --log as one
line "TIME<TAB>TARGET<TAB>COOKIE" (TIME in seconds of the monotonic clock), flushed per line,
before it is answered. The catalog answer sets a cookie.

A failure rule TARGET=KIND answers the request whose target (path and query) is TARGET with
KIND: 404, 500, 302 (with a Location), close (the connection closes in mid-body) or stall
(no answer until the server stops); ":once" applies it to the first such request only.
--fail-file names a file of such rules, one a line, read again whenever it changes, so
that a test can set failures once it knows the targets. Stops on SIGTERM.
"""

import argparse
import os
import signal
import socket
import socketserver
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_site  # noqa: E402

COOKIE = "tarnwick_session=s{seed}x7; Path=/"
KINDS = ("404", "500", "302", "close", "stall")
STATUS = {"404": "404 Not Found", "500": "500 Internal Server Error", "302": "302 Found"}


def ParseRule(text):
    target, sep, kind = text.strip().rpartition("=")
    once = kind.endswith(":once")
    if once:
        kind = kind[: -len(":once")]
    if not sep or not target or kind not in KINDS:
        raise ValueError(f"bad failure rule {text!r}: TARGET=KIND[:once], KIND one of "
                         + ", ".join(KINDS))
    return target, kind, once


class Failures:
    """The failure rules: those of the command line, then those of the rule file."""

    def __init__(self, rules, path):
        self.fixed = [ParseRule(r) for r in rules]
        self.path = path
        self.stamp = None
        self.from_file = []
        self.used = set()  # rules with ":once" that have fired
        self.lock = threading.Lock()

    def _Reload(self):
        if not self.path:
            return
        try:
            stat = os.stat(self.path)
            stamp = (stat.st_mtime_ns, stat.st_size, stat.st_ino)
        except FileNotFoundError:
            stamp = None
        if stamp == self.stamp:
            return
        self.stamp = stamp
        self.from_file = []
        self.used = {k for k in self.used if k[0] == "fixed"}
        if stamp is not None:
            with open(self.path, encoding="utf-8") as f:
                self.from_file = [ParseRule(line) for line in f if line.strip()]

    def Match(self, target):
        with self.lock:
            self._Reload()
            for source, rules in (("fixed", self.fixed), ("file", self.from_file)):
                for n, (rule_target, kind, once) in enumerate(rules):
                    if rule_target != target:
                        continue
                    key = (source, n)
                    if once and key in self.used:
                        continue
                    if once:
                        self.used.add(key)
                    return kind
        return None


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def handle(self):
        while True:
            line = self.rfile.readline(65537)
            if not line:
                return
            if line in (b"\r\n", b"\n"):
                continue
            parts = line.decode("latin-1").split()
            if len(parts) != 3:
                return
            method, target, _ = parts
            headers = {}
            while True:
                h = self.rfile.readline(65537)
                if h in (b"\r\n", b"\n", b""):
                    break
                name, _, value = h.decode("latin-1").partition(":")
                headers.setdefault(name.strip().lower(), value.strip())
            length = int(headers.get("content-length", "0") or 0)
            if length:
                self.rfile.read(length)
            state = self.server.state
            state.Log(target, headers.get("cookie", ""))
            if not self.Answer(method, target, headers):
                return

    def Answer(self, method, target, headers):
        """Writes the answer; False when the connection is to be closed."""
        state = self.server.state
        kind = state.failures.Match(target)
        closing = headers.get("connection", "").lower() == "close"
        if kind == "stall":
            state.stop.wait()
            return False
        if kind in STATUS:
            extra = f"Location: http://{state.host}/catalog.php\r\n" if kind == "302" else ""
            self.Send(STATUS[kind], b"<html><body>" + STATUS[kind].encode() + b"</body></html>",
                      "text/html", extra, method)
            return not closing
        found = state.targets.get(target)
        if found is None:
            self.Send("404 Not Found", b"<html><body>404</body></html>", "text/html", "",
                      method)
            return not closing
        body, content_type = found
        if kind == "close":
            head = (f"HTTP/1.1 200 OK\r\nContent-Type: {content_type}\r\n"
                    f"Content-Length: {len(body) + 1000}\r\n\r\n").encode()
            self.wfile.write(head + body[: len(body) // 2])
            self.wfile.flush()
            self.request.shutdown(socket.SHUT_RDWR)
            return False
        extra = f"Set-Cookie: {state.cookie}\r\n" if target == "/catalog.php" else ""
        self.Send("200 OK", body, content_type, extra, method)
        return not closing

    def Send(self, status, body, content_type, extra, method):
        head = (f"HTTP/1.1 {status}\r\nContent-Type: {content_type}\r\n"
                f"Content-Length: {len(body)}\r\n{extra}\r\n").encode()
        self.wfile.write(head + (b"" if method == "HEAD" else body))
        self.wfile.flush()


class State:
    def __init__(self, host, targets, failures, log_path, seed):
        self.host = host
        self.targets = targets
        self.failures = failures
        self.cookie = COOKIE.format(seed=seed)
        self.stop = threading.Event()
        self.log_lock = threading.Lock()
        self.log = open(log_path, "a", encoding="utf-8") if log_path else None

    def Log(self, target, cookie):
        if self.log is None:
            return
        with self.log_lock:
            self.log.write(f"{time.monotonic():.6f}\t{target}\t{cookie}\n")
            self.log.flush()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--fail", action="append", default=[], metavar="TARGET=KIND[:once]")
    parser.add_argument("--fail-file")
    make_site.AddSiteArguments(parser)
    args = parser.parse_args(argv)
    failures = Failures(args.fail, args.fail_file)

    server = Server(("127.0.0.1", args.port), Handler)
    port = server.server_address[1]
    host = f"127.0.0.1:{port}"
    site = make_site.MakeSite(args.seed, args.firms, args.products, host, host,
                              args.home_domain, make_site.SameName(args.same_name),
                              args.every_firm_products)
    make_site.WriteSite(site, args.out, args.lean)
    server.state = State(host, make_site.Targets(site), failures, args.log, args.seed)

    def Stop(signum, frame):
        server.state.stop.set()
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, Stop)
    if args.port_file:
        partial = args.port_file + ".part"
        with open(partial, "w") as f:
            f.write(f"{port}\n")
        os.replace(partial, args.port_file)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.state.stop.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
