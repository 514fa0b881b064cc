#!/usr/bin/env python3
"""seedhost serve against clients that do not play fair, on the loopback only.

A body sent in chunks or with a length far past the limit gets 413 as soon as it passes it,
and the server's memory does not grow with it; a thousand idle connections and six hundred
that send their request a byte a second do not keep the page from a client that asks
properly; Host headers that are not one plain host name are refused.
"""

import argparse
import os
import re
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
MB = 1 << 20


def memory_kb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no " + field)


def reply_of(sock, limit=10):
    """The status and body of the reply on `sock` (read until the server closes)."""
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            got = sock.recv(65536)
            if not got:
                break
            data += got
    except (ConnectionResetError, socket.timeout):
        pass
    match = re.match(rb"HTTP/1\.1 (\d+)", data)
    return (int(match.group(1)) if match else None), data.partition(b"\r\n\r\n")[2]


class Serve:
    def __init__(self, folder):
        # A sanitizer's quarantine would hold freed buffers for long: kept small, so that the
        # bound speaks of the server's own memory.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4"
        self.process = subprocess.Popen(
            [ARGS.seedhost, "serve", "--listen", "127.0.0.1:0", "--ledger",
             os.path.join(folder, "ledger.sqlite"), "--line", "tcp:127.0.0.1:1", "--machine",
             "Lab"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        first = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", first)
        if not match:
            raise RuntimeError("seedhost serve did not start: " + first +
                               self.process.stderr.read())
        self.port = int(match.group(1))

    def connect(self, source="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", self.port))
        return sock

    def ask(self, request, source="127.0.0.1"):
        with self.connect(source) as sock:
            sock.sendall(request)
            return reply_of(sock)

    def get(self, path="/api/machines", host=None):
        host = host or "127.0.0.1:%d" % self.port
        return self.ask(b"GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path.encode(), host.encode()))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 8192)), hard))
        cls.folder = tempfile.mkdtemp(prefix="seedhost-hostile-")
        cls.serve = Serve(cls.folder)
        # The server's threads and buffers, once they have all served a request.
        for _ in range(3):
            cls.serve.ask(cls.post("/api/plan/check", b"lot,packets,seeds\nA,1,1\n"))

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        subprocess.run(["rm", "-rf", cls.folder])

    @classmethod
    def post(cls, path, body, extra=b""):
        return (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Seedhost: 1\r\n"
                b"Content-Type: text/csv\r\nContent-Length: %d\r\n%s\r\n%s" %
                (path.encode(), len(body), extra, body))

    def tearDown(self):
        self.assertIsNone(self.serve.process.poll(), "the server died")

    def sent_while_reading(self, head, body_pieces):
        """Sends the head and then the pieces from a thread of its own while the reply is read
        here, as a client that goes on sending would; the reply and the bytes sent."""
        sock = self.serve.connect()
        sent = [0]

        def send():
            try:
                sock.sendall(head)
                for piece in body_pieces:
                    sock.sendall(piece)
                    sent[0] += len(piece)
            except OSError:
                pass

        sender = threading.Thread(target=send)
        sender.start()
        status, body = reply_of(sock, limit=30)
        sender.join(30)
        sock.close()
        return status, body, sent[0]

    def test_a_body_past_the_limit_is_refused_as_it_arrives(self):
        pid = self.serve.process.pid
        chunk = b"x" * 65536
        chunked = (b"%x\r\n%s\r\n" % (len(chunk), chunk) for _ in range(100 * MB // len(chunk)))
        cases = [
            ("chunked, 100 MB", b"POST /api/plan/check HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"X-Seedhost: 1\r\nTransfer-Encoding: chunked\r\n\r\n", chunked),
            ("chunked, just past 1 MB", b"POST /api/plan/check HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"X-Seedhost: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
             (b"%x\r\n%s\r\n" % (16384, b"y" * 16384) for _ in range(MB // 16384 + 1))),
            ("Content-Length 1 GB", b"POST /api/machines/Lab/plan HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"X-Seedhost: 1\r\nContent-Length: %d\r\n\r\n" % (1 << 30),
             (chunk for _ in range(1600))),
            ("chunked in one huge chunk", b"POST /api/plan/check HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"X-Seedhost: 1\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % (1 << 30),
             (chunk for _ in range(1600))),
            ("a chunk size line without end", b"POST /api/plan/check HTTP/1.1\r\n"
             b"Host: 127.0.0.1\r\nX-Seedhost: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
             (b"1" * 65536 for _ in range(1600))),
        ]
        for name, head, pieces in cases:
            with self.subTest(name):
                before = memory_kb(pid, "VmHWM")
                status, body, _ = self.sent_while_reading(head, pieces)
                self.assertIn(status, (413,), body[:200])
                grown = memory_kb(pid, "VmHWM") - before
                self.assertLess(grown, ARGS.rss_growth_kb, "peak RSS grew by %d kB" % grown)
        # A body within the limit, chunked, is read whole.
        plan = b"lot,packets,seeds\nA,2,10\n"
        status, body, _ = self.sent_while_reading(
            b"POST /api/plan/check HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Seedhost: 1\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n",
            [b"%x\r\n%s\r\n" % (len(plan), plan), b"0\r\n\r\n"])
        self.assertEqual(status, 200, body)
        self.assertIn(b'"lot":"A"', body)

    def test_idle_and_trickling_connections_do_not_hold_the_page(self):
        # From addresses of their own on the loopback, so that each address stays within its
        # share of the connections and all of them are held at once.
        idle = [self.serve.connect("127.0.1.%d" % (1 + n // 50)) for n in range(1000)]
        trickling = [self.serve.connect("127.0.2.%d" % (1 + n // 50)) for n in range(600)]
        stop = threading.Event()

        def trickle():
            text = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 1000
            at = 0
            while not stop.wait(1):
                for sock in trickling:
                    try:
                        sock.send(text[at:at + 1])
                    except OSError:
                        pass
                at += 1

        sender = threading.Thread(target=trickle)
        sender.start()
        try:
            answered = []
            for _ in range(6):
                began = time.monotonic()
                status, body = self.serve.get()
                answered.append(time.monotonic() - began)
                self.assertEqual(status, 200, body)
                time.sleep(0.5)
            self.assertLess(max(answered), 1.0, answered)
            # One address that opens more connections than its share loses its oldest, not
            # the server its threads.
            crowd = [self.serve.connect("127.0.3.1") for _ in range(300)]
            began = time.monotonic()
            status, _ = self.ask_from("127.0.3.1")
            self.assertEqual(status, 200)
            self.assertLess(time.monotonic() - began, 1.0)
            for sock in crowd:
                sock.close()
        finally:
            stop.set()
            sender.join()
            for sock in idle + trickling:
                sock.close()

    def ask_from(self, source):
        return self.serve.ask(b"GET /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", source)

    def test_host_headers_that_are_not_one_host_name_are_refused(self):
        port = self.serve.port
        cases = [
            ("127.0.0.1:%d" % port, 200),
            ("LOCALHOST:%d" % port, 200),
            ("LocalHost.", 200),
            ("[::1]:%d" % port, 200),
            ("127.0.0.1:%d@evil.example" % port, 400),
            ("user@127.0.0.1", 400),
            ("127.0.0.1:%d/x" % port, 400),
            ("127.0.0.1:port", 400),
            ("[::1", 400),
            ("evil.example", 403),
            ("127.0.0.1.evil.example", 403),
        ]
        for host, status in cases:
            with self.subTest(host=host):
                self.assertEqual(self.serve.get(host=host)[0], status)
        two = b"GET /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n"
        self.assertEqual(self.serve.ask(two)[0], 400)
        # A head that never ends within its bytes.
        long_head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * 20000 + b"\r\n\r\n"
        self.assertEqual(self.serve.ask(long_head)[0], 431)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seedhost", required=True)
    parser.add_argument("--rss-growth-kb", type=int, default=5 * 1024,
                        help="how much one refused body may raise the server's peak RSS")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
