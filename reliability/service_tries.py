#!/usr/bin/env python3
"""Hostile callbooks and callers against kelpo-service, tried as a local
user would, with the figures docs/reliability.md quotes.

  reliability/service_tries.py [BUILD] [TRY...]

BUILD is the build folder (default build/); TRY is one or more of view,
slow, stop, idle, damaged (all when none is given). Each try makes a copy of
the sample board in a temporary folder, starts the built kelpo-service on a
callbook made for it, runs the built door or talks to the socket, stops the
service with SIGTERM and prints what it saw. `idle` needs root (it runs a
door as the user nobody through setpriv) and room for 1,100 descriptors.
"""

import os
import random
import resource
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COLUMNS = ("call class type first_name middle last_name suffix street "
           "attention po_box city state zip granted effective expires "
           "previous_call previous_class trustee frn status service_code "
           "email grid").split()
TABLE = ("CREATE TABLE callsign (call TEXT PRIMARY KEY NOT NULL, " +
         ", ".join(c + " TEXT" for c in COLUMNS[1:]) + ") WITHOUT ROWID")


class board:
    def __init__(self, build):
        self.bin = os.path.join(build, "bin")
        self.top = tempfile.mkdtemp(prefix="kelpo-tries-")
        os.chmod(self.top, 0o755)
        self.dir = os.path.join(self.top, "board")
        shutil.copytree(os.path.join(ROOT, "examples", "board"), self.dir)
        self.callbook = os.path.join(self.dir, "callbook.db")
        self.socket = os.path.join(self.dir, "int66.sock")
        self.service = None

    def start(self, *options):
        self.log = os.path.join(self.dir, "service.log")
        with open(self.log, "w") as log:
            self.service = subprocess.Popen(
                [os.path.join(self.bin, "kelpo-service"), "--callbook",
                 self.callbook, "--dir", self.dir, *options],
                stdout=log, stderr=log)
        for _ in range(500):
            if os.path.exists(self.socket):
                return
            time.sleep(0.01)
        sys.exit("kelpo-service did not start: " + open(self.log).read())

    def wait_for_index(self):
        for _ in range(3000):
            if "suggestions" in open(self.log).read():
                return
            time.sleep(0.01)

    def stop(self):
        started = time.time()
        self.service.send_signal(signal.SIGTERM)
        try:
            status = self.service.wait(10)
        except subprocess.TimeoutExpired:
            self.service.kill()
            self.service.wait()
            return "still running 10 s after SIGTERM; killed"
        return "stopped in %.3f s, status %d, socket %s" % (
            time.time() - started, status,
            "left behind" if os.path.exists(self.socket) else "removed")

    def door(self, key, user=None):
        command = [os.path.join(self.bin, "kelpo"), "1", "1", "X", "0", key]
        if user:
            command = ["setpriv", "--reuid=" + user, "--regid=" + user,
                       "--clear-groups"] + command
        started = time.time()
        r = subprocess.run(command, cwd=self.dir, capture_output=True)
        lines = r.stdout.decode("cp437").strip().splitlines()
        return "%.3f s, status %d, %r" % (time.time() - started, r.returncode,
                                          lines[0] if lines else "")

    def connect(self):
        s = socket.socket(socket.AF_UNIX)
        s.connect(self.socket)
        s.settimeout(30)
        s.recv(7)
        return s

    def log_text(self):
        return open(self.log).read()

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


def ask(s, key):
    k = key.encode() + b"\0"
    s.sendall(struct.pack("<4H", 3, 0, 0, len(k)) + k)
    head = b""
    while len(head) < 2:
        part = s.recv(2 - len(head))
        if not part:
            return None
        head += part
    n = head[0] | head[1] << 8
    data = b""
    while len(data) < n:
        data += s.recv(n - len(data))
    return data


def make_callbook(path, sql, rows=()):
    db = sqlite3.connect(path + ".new")
    db.executescript(sql)
    if rows:
        db.executemany("INSERT INTO callsign (call, last_name) VALUES (?, ?)",
                       rows)
    db.commit()
    db.close()
    os.rename(path + ".new", path)


def try_view(b):
    """callsign is a view of a query without end."""
    make_callbook(b.callbook,
                  "CREATE VIEW callsign AS WITH RECURSIVE r(n) AS (SELECT 1 "
                  "UNION ALL SELECT n + 1 FROM r) SELECT " +
                  ", ".join("'K' || n AS \"%s\"" % c for c in COLUMNS) +
                  " FROM r")
    b.start()
    print("door turn Q1ABC:", b.door("Q1ABC"))
    print("service:", b.stop())
    print(b.log_text())


def slow_callbook(b):
    # Every column, no index on the call: each lookup reads 3 million rows.
    make_callbook(b.callbook,
                  "CREATE TABLE callsign (" + ", ".join(COLUMNS) + ");"
                  "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                  "FROM r WHERE n < 3000000) INSERT INTO callsign (call, "
                  "last_name) SELECT 'K' || n, 'SOME NAME' FROM r;")


def try_slow(b):
    """A table with every column and no index, 3 million rows."""
    slow_callbook(b)
    b.start()
    b.wait_for_index()
    for key in ("K2999999", "Q1ABC"):
        print("door turn %s:" % key, b.door(key))
    # 16 callers keep every worker on such lookups, then the stop.
    def caller():
        try:
            s = b.connect()
            while ask(s, "K2999999") is not None:
                pass
        except OSError:
            pass
    for _ in range(16):
        threading.Thread(target=caller, daemon=True).start()
    time.sleep(2)
    print("service under 16 callers:", b.stop())
    print(b.log_text())


def try_stop(b):
    """SIGTERM while the service indexes 3 million call signs."""
    slow_callbook(b)
    for after in (0.3, 0.6, 0.9, 1.2):
        b.start()
        time.sleep(after)
        print("SIGTERM %.1f s after the start:" % after, b.stop(),
              "; index", "built" if "ready" in b.log_text() else "not built")


def try_idle(b):
    """One user holds 1,024 idle connections, the service's limit."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
    subprocess.run([os.path.join(b.bin, "kelpo-callbook"), "import-uls",
                    os.path.join(ROOT, "examples", "board", "uls"), "--output",
                    b.callbook], capture_output=True, check=True)
    os.chmod(b.dir, 0o755)
    b.start("--socket-mode", "0666")
    held = []
    for _ in range(1024):
        s = socket.socket(socket.AF_UNIX)
        s.connect(b.socket)
        held.append(s)
    time.sleep(0.5)
    print("door turn as the same user:", b.door("Q1ABC"))
    closed = 0
    for s in held:
        s.setblocking(False)
        try:
            while s.recv(64):
                pass
            closed += 1
        except BlockingIOError:
            pass
        except ConnectionResetError:
            closed += 1
    print("idle connections closed by the service:", closed)
    if os.geteuid() == 0:
        print("door turn as nobody:", b.door("Q1ABC", user="65534"))
    print("service:", b.stop())
    print(b.log_text())


def try_damaged(b):
    """One page of 20,000 rows turned to garbage; keys in random order."""
    make_callbook(b.callbook, TABLE,
                  [("K%d" % (100000 + i), "SOME NAME") for i in range(20000)])
    b.start()
    data = bytearray(open(b.callbook, "rb").read())
    page = len(data) // 4096 // 2 * 4096
    for i in range(page, page + 4096):
        data[i] = (i * 7) & 0xFF
    with open(b.callbook, "r+b") as f:
        f.write(data)
    keys = ["K%d" % (100000 + i) for i in range(20000)]
    random.Random(1).shuffle(keys)
    s = b.connect()
    failed = sum(ask(s, k).startswith(b"Could") for k in keys)
    print("queries: %d, answered as not available: %d" % (len(keys), failed))
    make_callbook(b.callbook, TABLE, [("K100000", "SOME NAME")])
    ask(s, "K100000")
    time.sleep(0.2)
    print("service:", b.stop())
    log = b.log_text()
    print("log lines about the callbook's state:",
          sum("available" in line for line in log.splitlines()))
    print(log)


TRIES = {"view": try_view, "slow": try_slow, "stop": try_stop,
         "idle": try_idle, "damaged": try_damaged}


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    if args and args[0] not in TRIES:
        build = os.path.abspath(args.pop(0))
    for name in args or TRIES:
        print("== %s: %s" % (name, TRIES[name].__doc__))
        b = board(build)
        try:
            TRIES[name](b)
        finally:
            if b.service and b.service.poll() is None:
                b.service.kill()
                b.service.wait()
            b.remove()


if __name__ == "__main__":
    main()
