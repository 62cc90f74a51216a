#!/usr/bin/env python3
"""KELPO as a PG program of Debian's fbb mailbox, end to end.

Runs the real xfbbd on a private copy of fbb's configuration and data, in a
network namespace of its own where the only interface is loopback, with
kelpo-service answering from the sample callbook. Callers log in over telnet,
fbb registers them itself, and each plays a scripted conversation with the
door installed as fbb's PG program `kelpo`.

    fbb_host_test.py --bin BUILD/bin --source SOURCE_DIR [--keep]

Exit status 0 when every check holds, 1 when one fails, 77 (skipped) when
fbb is not installed or no network namespace can be made; with
KELPO_FBB_REQUIRED=1 in the environment fbb not installed is a failure.
"""

import argparse
import fcntl
import os
import re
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

SKIP = 77
XFBBD = "/usr/sbin/xfbbd"
FBB_CONFIG = "/etc/ax25/fbb"
TELNET_PORT = 6300  # 189C hex in port.sys
IN_NAMESPACE = "KELPO_FBB_NETNS"

BOARD_CALL = "Q0BBS"
BOARD_ADDRESS = "Q0BBS.#BRF.QQ.NA"
DOLLAR_CALL = "QF4TEC"  # its street gets '$' escapes

# Callers that fbb registers: call, first name, city, home mailbox, ZIP,
# and fbb's language command (OL 2: French, the door's message set 1).
CALLERS = {
    "Q1ABC": ("Alden", "Brambleton Falls", BOARD_ADDRESS, "05999", None),
    "QE0PQR": ("Mara", "Saltmarsh Crossing", BOARD_ADDRESS, "56999", "OL 2"),
}

# What fbb sends at the end of its own prompt, in English and in French.
FBB_PROMPT = re.compile(r"\) >\r\n$")
PAGER_PROMPT = re.compile(r"C = remove paging -->$")
FBB_RECORD_SIZE = {"inf.sys": 380, "wp.sys": 202}
SANITIZER_REPORT = re.compile(r"ERROR: \w+Sanitizer|runtime error:")


def skip(reason, required_fails=True):
    """Skips the test; where fbb was meant to be installed (the environment's
    KELPO_FBB_REQUIRED=1), a missing piece fails it instead. A machine that
    cannot make namespaces (a container without the right) always skips."""
    if required_fails and os.environ.get("KELPO_FBB_REQUIRED") == "1":
        print(f"FAIL: fbb host test required but cannot run: {reason}")
        sys.exit(1)
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def enter_network_namespace():
    """Re-runs this script in a network namespace of its own, with loopback
    up, unless it already runs in one."""
    if os.environ.get(IN_NAMESPACE) == "1":
        bring_loopback_up()
        others = sorted(name for _, name in socket.if_nameindex() if name != "lo")
        if others:
            print(f"FAIL: the namespace has interfaces besides lo: {others}")
            sys.exit(1)
        return
    if not os.access(XFBBD, os.X_OK):
        skip(f"{XFBBD} is not installed (apt-get install fbb)")
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("no unshare program (util-linux) to make a network namespace")
    # As root a plain network namespace; otherwise one inside a user
    # namespace where this user is root, when the kernel allows it.
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    probe = subprocess.run([unshare, *flags, "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        skip("cannot make a network namespace (unshare "
             f"{' '.join(flags)}): {probe.stderr.decode(errors='replace').strip()}; "
             "xfbbd listens on every address, so it runs only in one",
             required_fails=False)
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    os.execve(unshare, [unshare, *flags, "--", sys.executable,
                        os.path.abspath(__file__), *sys.argv[1:]], env)


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


class Checks:
    def __init__(self):
        self.failed = []

    def check(self, name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name)
        if not ok:
            self.failed.append(name)
            if detail:
                print("     " + detail.replace("\n", "\n     "))
        return ok


class Processes:
    """The processes this test started, stopped by their pid at the end."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.started.append((name, process))
        return process

    def stop_all(self):
        for name, process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    print(f"note: {name} (pid {process.pid}) ignored SIGTERM; killing it")
                    process.kill()
                    process.wait()


class FbbHost:
    """A private fbb: configuration, data tree and PG folder under root."""

    def __init__(self, root):
        self.root = root
        self.config = os.path.join(root, "etc")
        self.data = os.path.join(root, "data")
        self.lib = os.path.join(root, "lib")
        self.pg = os.path.join(self.lib, "pg")
        self.conf_file = os.path.join(self.config, "fbb.conf")
        self.log = os.path.join(root, "xfbbd.log")
        self.process = None
        self.drained = None

    def make_tree(self, samples):
        """fbb's own configuration files (languages, help texts...) with the
        sample fbb.conf and port.sys, moved to this test's folders, and the
        data tree's folders, as the fbb package makes them."""
        shutil.copytree(FBB_CONFIG, self.config, symlinks=True)
        for name in ("fbb.conf", "port.sys", "port.sys.sample"):
            path = os.path.join(self.config, name)
            if os.path.exists(path):
                os.remove(path)
        folders = ["oldmail", "log", "sat", "wp", "fbbdos/yapp"]
        folders += [f"{kind}/mail{n}" for kind in ("mail", "binmail") for n in range(10)]
        for folder in folders:
            os.makedirs(os.path.join(self.data, folder))
        for folder in ("pg", "filter", "server", "tool"):
            os.makedirs(os.path.join(self.lib, folder))
        install_sample(samples, "fbb.conf", self.conf_file, {
            "/var/lib/ax25/fbb": self.data,
            "/etc/ax25/fbb": self.config,
            "/usr/lib/x86_64-linux-gnu/fbb": self.lib,
        })
        shutil.copy(os.path.join(samples, "port.sys"), self.config)

    def start(self, processes):
        """Starts xfbbd and answers Y to each question it asks about files
        it creates, one at a time, until it is ready."""
        env = dict(os.environ, FBBCONF=self.conf_file)
        self.process = processes.start(
            "xfbbd", [XFBBD, "-v"], cwd=self.data, env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        log = open(self.log, "wb")
        seen = b""
        questions = 0
        while b"ready and running" not in seen:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                log.close()
                raise RuntimeError(f"xfbbd ended before it was ready; see {self.log}")
            log.write(chunk)
            seen += chunk
            while b"(Y/N) ?" in seen:
                seen = seen[seen.index(b"(Y/N) ?") + 7:]
                questions += 1
                self.process.stdin.write(b"Y\n")
                self.process.stdin.flush()
        # Keep reading what it prints so that it never blocks on a full pipe.
        def drain():
            for chunk in iter(lambda: os.read(self.process.stdout.fileno(), 4096), b""):
                log.write(chunk)
            log.close()
        self.drained = threading.Thread(target=drain, daemon=True)
        self.drained.start()
        return questions

    def records(self, name):
        path = os.path.join(self.data, "wp" if name == "wp.sys" else "", name)
        with open(path, "rb") as f:
            return f.read()


class Caller:
    """One telnet connection to fbb, with a transcript of both sides."""

    def __init__(self, call, transcript_dir, name=None):
        self.call = call
        self.sock = socket.create_connection(("127.0.0.1", TELNET_PORT))
        self.transcript = open(os.path.join(transcript_dir, (name or call) + ".txt"), "w",
                               encoding="latin-1", newline="")
        self.closed = False

    def read_until(self, *patterns):
        """What fbb sends until the text ends with one of the patterns
        (regular expressions or plain texts), or the connection closes."""
        expressions = [p if isinstance(p, re.Pattern) else re.compile(re.escape(p) + "$")
                       for p in patterns]
        received = b""
        while True:
            text = strip_telnet(received).decode("latin-1")
            if any(e.search(text) for e in expressions):
                break
            chunk = self.sock.recv(65536)
            if not chunk:
                self.closed = True
                self.transcript.write("<connection closed>\r\n")
                break
            received += chunk
            self.transcript.write(strip_telnet(chunk).decode("latin-1"))
            self.transcript.flush()
        return text

    def send(self, line, *patterns):
        self.transcript.write(f"[{line}]\r\n")
        self.sock.sendall(line.encode("latin-1") + b"\r")
        return self.read_until(*patterns)

    def close(self):
        self.sock.close()
        self.transcript.close()


def strip_telnet(data):
    """Drops telnet negotiation (IAC sequences) from what fbb sends."""
    return re.sub(rb"\xff[\xfb-\xfe].|\xff[\xf0-\xfa]", b"", data, flags=re.S)


class MessageFile:
    """The blocks of a door message file, as the door numbers them: runs of
    lines between separator lines (first character ';' or '#'), from 1."""

    def __init__(self, path, values):
        self.blocks = {}
        self.labels = []
        self.values = values
        block, in_separator = 0, True
        with open(path, encoding="latin-1") as f:
            for raw in f:
                line = raw.rstrip("\r\n")
                if line[:1] in (";", "#"):
                    in_separator = True
                    continue
                if in_separator:
                    block += 1
                in_separator = False
                self.blocks.setdefault(block, []).append(line)
                self.labels.append(line)

    def label(self, n):
        """Label n as the caller sees it: cut at a ';' or '#', expanded."""
        return self.expand(re.split("[;#]", self.labels[n - 1])[0]).strip()

    def expand(self, line):
        """A line as the caller sees it: the escapes of this test's board
        and caller replaced, '$$' a dollar, any other '$x' nothing."""
        return re.sub(r"\$(.)", lambda m: "$" if m.group(1) == "$"
                      else self.values.get(m.group(1), ""), line)

    def first_line(self, block):
        """The first line of a block that shows some text, as shown."""
        return next(self.expand(l).strip() for l in self.blocks[block] if l.strip())

    def prompt(self):
        """The door's prompt: block 4's last line, without the '$' that keeps
        the cursor on it."""
        last = [l for l in self.blocks[4] if l.strip()][-1]
        return self.expand(last[:-1] if last.endswith("$") else last)


def log_in(caller, register=None):
    """Logs in at fbb's telnet prompt; registers the caller when fbb asks."""
    caller.read_until("Callsign : ")
    caller.send(caller.call, "Go on anyway (Y/N) ? ")
    text = caller.send("Y", FBB_PROMPT, "Please enter your first name :")
    if register and text.endswith("first name :"):
        first, city, home, zip_code, _ = register
        caller.send(first, "City (without ZIP code !)    :")
        caller.send(city, "Please enter your HomeBBS    :")
        caller.send(home, "Please enter your ZIP code   :")
        text = caller.send(zip_code, FBB_PROMPT)
    return text


def install_sample(samples, name, target, moves):
    """Copies a sample file of examples/fbb with its paths moved into this
    test's folders; each path must be in the sample, so that the two stay in
    step."""
    with open(os.path.join(samples, name), encoding="latin-1") as f:
        text = f.read()
    for path, moved in moves.items():
        if path not in text:
            raise RuntimeError(f"examples/fbb/{name} no longer names {path}")
        text = text.replace(path, moved)
    with open(target, "w", encoding="latin-1") as f:
        f.write(text)


def setting_lines(path):
    """The lines of a KELPO.CFG that count: not blank, not comments, each
    cut at a ';' or '#'."""
    with open(path, encoding="latin-1") as f:
        lines = [re.split("[;#]", l.rstrip("\r\n"))[0].strip() for l in f
                 if l.strip() and l[:1] not in (";", "#")]
    return lines


def install_door(args, host, board):
    """The sysop's installation, from the samples: a board folder with
    examples/fbb's KELPO.CFG and examples/board's message files, countrys
    and zones, and in fbb's PG folder only the wrapper. Returns the message
    file of set 1 (fbb's second language), if the KELPO.CFG names one."""
    samples = os.path.join(args.source, "examples", "fbb")
    sample_board = os.path.join(args.source, "examples", "board")
    os.makedirs(board)
    for name in os.listdir(sample_board):
        if name.upper().endswith(".MSG") or name.lower() in ("countrys", "zones"):
            shutil.copy(os.path.join(sample_board, name), board)
    config = os.path.join(board, "KELPO.CFG")
    install_sample(samples, "KELPO.CFG", config, {
        "/etc/ax25/fbb/fbb.conf": host.conf_file,
        "/var/lib/ax25/fbb/wp": os.path.join(host.data, "wp"),
    })
    wrapper = os.path.join(host.pg, "kelpo")
    install_sample(samples, "kelpo", wrapper, {
        "/srv/bbs/kelpo": board,
        "/usr/local/bin/kelpo": os.path.join(args.bin, "kelpo"),
    })
    os.chmod(wrapper, 0o755)
    settings = setting_lines(config)
    return settings[7] if len(settings) > 7 else None


def start_service(args, processes, board, callbook, log_path):
    service = processes.start(
        "kelpo-service",
        [os.path.join(args.bin, "kelpo-service"), "--callbook", callbook, "--dir", board],
        stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
    socket_path = os.path.join(board, "int66.sock")
    while not os.path.exists(socket_path):
        if service.poll() is not None:
            raise RuntimeError(f"kelpo-service ended with {service.returncode}; see {log_path}")
        time.sleep(0.05)


def add_dollar_text(callbook):
    """Gives one callbook entry a street with '$' escapes in it, which the
    caller must see exactly as written. Returns that text."""
    text = "$U Unit, $5 Row $$"
    with sqlite3.connect(callbook) as db:
        db.execute("UPDATE callsign SET street = ? WHERE call = ?", (text, DOLLAR_CALL))
    return text


def door_ends(messages):
    """What ends the door's answer to a line: its prompt, fbb's prompt when
    the caller is back at the menu, or fbb's pager."""
    return (messages.prompt(), FBB_PROMPT, PAGER_PROMPT)


def through_pager(caller, text, ends):
    """Answers fbb's pager with Enter until the output is complete."""
    pages = 0
    while PAGER_PROMPT.search(text.split("\r\n")[-1]) and not caller.closed:
        pages += 1
        text += caller.send("", *ends)
    return text, pages


def conversation_english(caller, en, dollar_text, checks):
    """Q1ABC: fbb's PG list, help, lookups, and each way out of the door."""
    text = log_in(caller)
    checks.check("fbb greets a registered caller by first name", "Hello Alden" in text,
                 text[-300:])
    text = caller.send("PG", FBB_PROMPT)
    listed = text.split("\r\n")[0].split()
    checks.check("PG lists only the door", listed == ["kelpo"], repr(text[:200]))

    ends = door_ends(en)
    prompt = en.prompt()
    text = caller.send("PG kelpo", *ends)
    checks.check("PG kelpo: the door greets the caller by call sign and first name, "
                 "in English",
                 en.first_line(2) in text and "Q1ABC" in text and "Alden" in text and
                 text.endswith(prompt), text)
    for word in ("?", "h"):
        text = caller.send(word, *ends)
        checks.check(f"{word} gives the help", en.first_line(5) in text and
                     "Alden" in text and text.endswith(prompt), text)

    text = caller.send("QE0PQR", *ends)
    checks.check("a lookup shows the callbook's report and the home mailbox "
                 "from fbb's white pages",
                 "Lindqvist" in text and BOARD_ADDRESS in text and text.endswith(prompt), text)
    text = caller.send("q2xyz", *ends)
    checks.check("a call fbb does not know shows the callbook's report alone",
                 "Hilltop Valley" in text and BOARD_CALL not in text and
                 text.endswith(prompt), text)
    text = caller.send("QD8KLM", *ends)
    stopped = PAGER_PROMPT.search(text) is not None
    text, pages = through_pager(caller, text, ends)
    checks.check("a replaced call: fbb's pager stops the long report and Enter "
                 "goes on with it",
                 stopped and en.first_line(12) in text and "Q8ZZ" in text and
                 "Travers" in text and text.endswith(prompt), text)
    text = caller.send(DOLLAR_CALL, *ends)
    checks.check("'$' in a callbook text reaches the caller as written",
                 dollar_text in text and text.endswith(prompt), text)

    # Calls the callbook lacks: the entity by prefix and the zone line, with
    # heading and distance from fbb.conf's qraloc; a US call's zone by its
    # call area, through cty.dat's prefix overrides.
    for call, entity, zones in (
            ("JA1ABC", "Japan", "CQ 25  ITU 45  AS"),
            ("PY2XYZ", "Brazil", "CQ 11  ITU 15  SA"),
            ("VK0AB", "Antarctica", "CQ 39  ITU 69  SA"),
            ("W6ABC", "United States", "CQ 3  ITU 6  NA"),
            ("W1AW", "United States", "CQ 5  ITU 8  NA")):
        text = caller.send(call, *ends)
        line = next((l for l in text.split("\r\n") if l.startswith(zones)), "")
        checks.check(f"{call}: not in the callbook, {entity} by its prefix, "
                     f"{zones} with heading and distance",
                     en.first_line(11) in text and f"By its prefix: {entity}" in text and
                     re.search(r"  Beam \d+\xf8  [\d ]+ km \([\d ]+ mi\)$", line) is not None
                     and text.endswith(prompt), text)
        print(f"note: {call}: {line}")

    # Patterns: alone on the line, each shape reaches the door as typed (the
    # CR that ends the line is on the word, so the shell matches no file
    # with it); a pattern with a blank after it is matched against the PG
    # folder's files by fbb's shell, and the wrapper hands the door `*`.
    matches = en.label(39)
    for line, want in (("Q1AB*", ["Q1ABC"]), ("*abc", ["Q1ABC"]),
                       ("Q?ABC", ["Q1ABC"]), ("q*8*", ["Q8ZZ", "QD8KLM"])):
        text = caller.send(line, *ends)
        checks.check(f"the pattern {line} gives the count and the call signs that match",
                     f"{matches} {len(want)}" in text and all(c in text for c in want) and
                     text.endswith(prompt), text)
    for line in ("*", "* ", "????? ", "k* "):
        text = caller.send(line, *ends)
        checks.check(f"the pattern {line!r} is refused as too broad",
                     en.label(41) in text and en.first_line(11) not in text and
                     text.endswith(prompt), text)
    text = caller.send("*XYZQ", *ends)
    checks.check("a pattern that matches nothing says so",
                 en.label(42) in text and text.endswith(prompt), text)

    farewell = en.first_line(6)
    text = caller.send("M", *ends)
    checks.check("M says goodbye and returns to fbb's menu",
                 farewell in text and FBB_PROMPT.search(text) is not None, text)
    caller.send("PG kelpo", *ends)
    text = caller.send("F", *ends)
    checks.check("F says goodbye and returns to fbb's menu",
                 farewell in text and FBB_PROMPT.search(text) is not None, text)
    caller.send("PG kelpo", *ends)
    text = caller.send("B", *ends)
    checks.check("B says goodbye and fbb disconnects", farewell in text and caller.closed, text)
    caller.close()
    return pages


def conversation_french(caller, fr, en, checks):
    """QE0PQR chose French (fbb's language 2) when registered."""
    log_in(caller)
    ends = door_ends(fr)
    text = caller.send("PG kelpo", *ends)
    checks.check("a French caller is greeted by call sign and first name from the "
                 "French message file",
                 fr.first_line(2) in text and en.first_line(2) not in text and
                 "QE0PQR" in text and "Mara" in text and text.endswith(fr.prompt()), text)
    text = caller.send("Q1ABC", *ends)
    checks.check("the French caller's lookup shows the home mailbox from fbb's white pages",
                 "Whitcombe" in text and BOARD_ADDRESS in text and
                 text.endswith(fr.prompt()), text)
    text = caller.send("B", *ends)
    checks.check("B says goodbye in French and fbb disconnects",
                 fr.first_line(6) in text and caller.closed, text)
    caller.close()


def run(args, root, checks, processes):
    host = FbbHost(root)
    board = os.path.join(root, "kelpo")
    transcripts = os.path.join(root, "transcripts")
    os.makedirs(transcripts)

    host.make_tree(os.path.join(args.source, "examples", "fbb"))
    questions = host.start(processes)
    checks.check(f"xfbbd made its data tree without a terminal ({questions} questions answered)",
                 os.path.getsize(os.path.join(host.data, "dirmes.sys")) > 0)

    callbook = os.path.join(root, "callbook.db")
    subprocess.run([os.path.join(args.bin, "kelpo-callbook"), "import-uls",
                    os.path.join(args.source, "examples", "board", "uls"),
                    "--output", callbook], check=True, stdout=subprocess.DEVNULL)
    french_file = install_door(args, host, board)
    dollar_text = add_dollar_text(callbook)
    start_service(args, processes, board, callbook, os.path.join(root, "service.log"))

    # fbb registers each caller at their first call.
    for call, details in CALLERS.items():
        caller = Caller(call, transcripts, name=call + "-registration")
        text = log_in(caller, details)
        checks.check(f"fbb registered {call}", "Thank you ..." in text, text[-300:])
        if details[4]:
            text = caller.send(details[4], FBB_PROMPT)
            checks.check(f"{call} chose French", "Francais" in text, text)
        caller.send("B", "<never>")
        caller.close()
    info = host.records("inf.sys")
    wp = host.records("wp.sys")
    checks.check("inf.sys holds one 380-byte record per caller",
                 len(info) == FBB_RECORD_SIZE["inf.sys"] * len(CALLERS), f"{len(info)} bytes")
    checks.check("wp.sys holds one 202-byte record per caller",
                 len(wp) == FBB_RECORD_SIZE["wp.sys"] * len(CALLERS), f"{len(wp)} bytes")

    values = {"c": "Brambleton Falls", "V": "Robin", "O": BOARD_CALL}
    english = MessageFile(os.path.join(board, "KELPO.MSG"), dict(values, U="Q1ABC", I="Alden"))
    pages = conversation_english(Caller("Q1ABC", transcripts), english, dollar_text, checks)
    print(f"note: the replaced call's report took {pages + 1} pages of fbb's pager")
    if french_file:
        french = MessageFile(os.path.join(board, french_file),
                             dict(values, U="QE0PQR", I="Mara"))
        conversation_french(Caller("QE0PQR", transcripts), french, english, checks)
    else:
        print("note: examples/fbb/KELPO.CFG names no message file for set 1; "
              "the French caller is left out")

    # The sysop's check of the board folder, with the callers fbb registered.
    check = subprocess.run([os.path.join(args.bin, "kelpo-board"), "--check", board,
                            "--call", "Q1ABC", "--callbook", callbook],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    checks.check("kelpo-board --check finds no problem in the fbb board folder",
                 check.returncode == 0, check.stdout.decode("latin-1"))

    # The door writes its standard error into xfbbd's; in a sanitizer build
    # any report of the door or the service lands in these logs, complete
    # once both have stopped.
    processes.stop_all()
    host.drained.join()
    for log in (host.log, os.path.join(root, "service.log")):
        with open(log, encoding="latin-1") as f:
            reports = [l for l in f if SANITIZER_REPORT.search(l)]
        checks.check(f"no sanitizer report in {os.path.basename(log)}", not reports,
                     "".join(reports[:20]))

    print(f"transcripts: {transcripts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary folder (transcripts, logs)")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.source = os.path.abspath(args.source)

    enter_network_namespace()
    # A stopped test still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))

    root = tempfile.mkdtemp(prefix="kelpo-fbb-")
    checks = Checks()
    processes = Processes()
    try:
        run(args, root, checks, processes)
    except Exception as error:  # a step that could not go on
        checks.check("the conversations ran to their end", False, repr(error))
    finally:
        processes.stop_all()
    if checks.failed or args.keep:
        print(f"kept {root}")
    else:
        shutil.rmtree(root)
    sys.exit(1 if checks.failed else 0)


if __name__ == "__main__":
    main()
