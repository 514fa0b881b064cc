#!/usr/bin/env python3
"""A soak of seedhost serve: two machines whose lines drop again and again while pages follow.

Each machine is a stand-in on a TCP port of the loopback that, connection after connection,
drops the line one of three ways: the panel quits (the connection closes and the port refuses
for a moment, then listens again), the TCP connection is cut in the middle of a frame (a reset),
or the machine sends bytes that are not text and hangs up. Five pages hold their event streams
open meanwhile (and open them afresh now and then), and ask for the machines' state. Throughout:
the server never dies, every event and every note is readable text, and the server's memory
stays within its bound once it has warmed up.

    serve_soak.py --seedhost build/host/seedhost --drops 200

The default suite runs it with --drops 12 (host.serve_soak); the full soak is --drops 200.
"""

import argparse
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ARGS = None
PAGES = 5


class FlakyMachine:
    """A machine whose line drops once a connection, one of three ways in turn."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.port = 0
        self.listener = None
        self.listen()
        self.drops = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]

    def serve(self):
        while not self.stop.is_set() and self.drops < ARGS.drops:
            try:
                pc, _ = self.listener.accept()
            except socket.timeout:
                continue
            kind = self.drops % 3
            try:
                pc.settimeout(0.5)
                # What the PC sent on opening the line (it clears a partial frame).
                try:
                    pc.recv(64)
                except socket.timeout:
                    pass
                if kind == 0:
                    # The panel quits: a count or two, then the line and the port go for a while.
                    pc.sendall(b"\x02d\x1f7\x1f1\x1f\x03\x00\x02d\x1f8\x1f1\x1f\x03\x00")
                    pc.close()
                    self.listener.close()
                    time.sleep(self.random.uniform(0.05, 0.3))
                    self.listen()
                elif kind == 1:
                    # Cut in the middle of a frame: a reset, not a close.
                    pc.sendall(b"\x02c\x1fFu")
                    pc.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    pc.close()
                else:
                    # Bytes that are not text, some inside a frame, then hang up.
                    junk = bytes(self.random.randrange(256) for _ in range(48))
                    pc.sendall(junk + b"\x02c\x1f\x80\xff\xfe" + junk[:8] + b"\x1f\x03\x00")
                    pc.close()
            except OSError:
                pass
            self.drops += 1

    def line(self):
        return "tcp:127.0.0.1:%d" % self.port


class Page(threading.Thread):
    """A page: its event stream read and checked, opened afresh now and then."""

    def __init__(self, base, problems):
        super().__init__(daemon=True)
        self.base = base
        self.problems = problems
        self.events = 0
        self.stop = threading.Event()

    def check(self, data):
        try:
            machines = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            self.problems.append("an event that is not JSON text: %r (%s)" % (data[:200], error))
            return
        for machine in machines:
            texts = machine["notes"] + [machine["problem"]]
            for text in texts:
                if not text.isprintable():
                    self.problems.append("a note that is not readable text: %r" % text)
            for note in machine["notes"]:
                if not re.match(r"\d\d:\d\d:\d\d \S", note):
                    self.problems.append("a note without its time: %r" % note)

    def run(self):
        while not self.stop.is_set():
            try:
                with urllib.request.urlopen(self.base + "events", timeout=20) as stream:
                    reopen_at = time.monotonic() + random.uniform(1, 4)
                    for line in stream:
                        if line.startswith(b"data: "):
                            self.events += 1
                            self.check(line[6:].rstrip(b"\n"))
                        if self.stop.is_set() or time.monotonic() > reopen_at:
                            break
                with urllib.request.urlopen(self.base + "api/machines", timeout=20) as reply:
                    self.check(reply.read())
            except OSError as error:
                if not self.stop.is_set():
                    self.problems.append("a page lost the server: %s" % error)
                    time.sleep(0.5)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    folder = tempfile.mkdtemp(prefix="seedhost-soak-")
    machines = [FlakyMachine(1), FlakyMachine(2)]
    # A sanitizer's quarantine would hold freed memory for long: kept small, so that the bound
    # below speaks of the server's own.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
    serve = subprocess.Popen(
        [ARGS.seedhost, "serve", "--listen", "127.0.0.1:0", "--ledger",
         os.path.join(folder, "ledger.sqlite"), "--timeout", "1",
         "--line", machines[0].line(), "--machine", "North",
         "--line", machines[1].line(), "--machine", "South"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    problems = []
    pages = []
    try:
        first = serve.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", first)
        if not match:
            print("seedhost serve did not start: " + first + serve.stderr.read())
            return 1
        base = "http://127.0.0.1:%s/" % match.group(1)
        pages = [Page(base, problems) for _ in range(PAGES)]
        for page in pages:
            page.start()
        began = time.monotonic()
        warm = None
        peak = 0
        while any(m.drops < ARGS.drops for m in machines):
            if serve.poll() is not None:
                problems.append("the server died: exit %s\n%s" % (serve.returncode,
                                                                   serve.stderr.read()))
                break
            if time.monotonic() - began > ARGS.limit:
                problems.append("the drops took over %d s: %s" %
                                (ARGS.limit, [m.drops for m in machines]))
                break
            done = min(m.drops for m in machines)
            rss = rss_kb(serve.pid)
            if warm is None and done >= ARGS.drops // 4:
                warm = rss
            peak = max(peak, rss)
            time.sleep(0.2)
        for page in pages:
            page.stop.set()
        for page in pages:
            page.join(30)
        if serve.poll() is not None:
            problems.append("the server died at the end: exit %s" % serve.returncode)
        rss = rss_kb(serve.pid) if serve.poll() is None else 0
        grown = (max(peak, rss) - warm) // 1024 if warm else 0
        print("soak: %s drops, %d events read by %d pages, RSS %d MB after warming up, "
              "%d MB at its peak, %d s" %
              ([m.drops for m in machines], sum(p.events for p in pages), PAGES,
               (warm or 0) // 1024, peak // 1024, time.monotonic() - began))
        if grown > ARGS.rss_growth_mb:
            problems.append("RSS grew by %d MB after warming up (bound %d MB)" %
                            (grown, ARGS.rss_growth_mb))
        if sum(p.events for p in pages) < PAGES:
            problems.append("the pages heard no events")
    finally:
        for machine in machines:
            machine.stop.set()
        if serve.poll() is None:
            serve.terminate()
            try:
                serve.wait(20)
            except subprocess.TimeoutExpired:
                serve.kill()
                problems.append("the server did not end on SIGTERM within 20 s")
        errors = serve.stderr.read() if serve.stderr else ""
        if "ERROR: AddressSanitizer" in errors or "runtime error" in errors or \
                "WARNING: ThreadSanitizer" in errors:
            problems.append("the sanitizer spoke:\n" + errors[-6000:])
        shutil.rmtree(folder, ignore_errors=True)
    for problem in problems[:20]:
        print("soak: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seedhost", required=True)
    parser.add_argument("--drops", type=int, default=200, help="line drops of each machine")
    parser.add_argument("--rss-growth-mb", type=int, default=8,
                        help="how much the server's RSS may grow once warmed up")
    parser.add_argument("--limit", type=int, default=900, help="seconds for all the drops")
    ARGS = parser.parse_args()
    sys.exit(main())
