#!/usr/bin/env python3
"""The hostile tries of the last parts added, repeated as they were found:
one client, one file or one field costing every caller.

    reliability/bounds_tries.py [BIN] [--only NAME ...]

BIN is the folder of the built programs (default build/bin); give another
build's to see how it fared. Each try prints one line of figures. Needs
curl, and /usr/share/hamradio-files/cty.dat for the countries try; as root
it also empties the page cache before the white pages try, so that its
figure is the page cache the turn filled. Works in a temporary folder,
removed at the end (about 4 GB of disk for the zip bombs' unpacked sizes is
never written: they are made and read as streams; the white pages are
sparse).
"""
import argparse
import os
import resource
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = ("callsign;first_name;surname;address_line;city;prov_cd;postal_code;"
          "qual_a;qual_b;qual_c;qual_d;qual_e;club_name;club_name_2;"
          "club_address;club_city;club_prov_cd;club_postal_code")
RECORD = "VX3ABC;Helene;Tremblay;14 rue des Erables;Trois-Rivieres;QC;G9A 0Z9;A;;;D;;;;;;;"


def peak_of(cmd, **kw):
    """Runs cmd under /usr/bin/time: (status, seconds, peak KiB, output)."""
    r = subprocess.run(["/usr/bin/time", "-f", "@@ %x %e %M"] + cmd,
                       capture_output=True, text=True, errors="replace", **kw)
    lines = r.stderr.strip().splitlines()
    _, status, secs, peak = lines[-1].split()
    return int(status), float(secs), int(peak), r.stdout + "\n".join(lines[:-1])


def last_line(text):
    lines = [l for l in text.strip().splitlines()
             if l.strip() and not l.startswith("Command exited")]
    return lines[-1] if lines else ""


def vm(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_http(binary, callbook, log):
    port = free_port()
    p = subprocess.Popen([binary + "/kelpo-http", "--callbook", callbook,
                          "--listen", f"127.0.0.1:{port}"],
                         stdout=log, stderr=log)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close()
            break
        except OSError:
            time.sleep(0.05)
    return p, port


def curl(port, path, source=None, limit=5):
    cmd = ["curl", "-s", "-o", "/dev/null", "-m", str(limit), "-w", "%{http_code}"]
    if source:
        cmd += ["--interface", source]
    r = subprocess.run(cmd + [f"http://127.0.0.1:{port}{path}"],
                       capture_output=True, text=True)
    return r.stdout


def import_tsv(binary, rows, callbook, work):
    tsv = os.path.join(work, "rows.tsv")
    with open(tsv, "w") as f:
        f.write("call\tlast_name\n")
        for call, name in rows:
            f.write(f"{call}\t{name}\n")
    subprocess.run([binary + "/kelpo-callbook", "import-tsv", tsv, "--output",
                    callbook], capture_output=True)


# ---- the tries ----------------------------------------------------------------


def try_huge_field_imports(b, work):
    """A 100 MiB surname in import-tsv and import-ised (a 1 MiB one too, for
    a list that stays under the bound of the whole file)."""
    big = "x" * (100 << 20)
    tsv = os.path.join(work, "big.tsv")
    with open(tsv, "w") as f:
        f.write("call\tfirst_name\tlast_name\n")
        f.write("Q1ABC\tAlden\tWhitcombe\n")
        f.write(f"VX3ABC\tHelene\t{big}\n")
    for name, surname in (("100 MiB", big), ("1 MiB", "x" * (1 << 20))):
        folder = os.path.join(work, "ised-" + name.replace(" ", ""))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "amateur_delim.txt"), "w") as f:
            f.write(HEADER + "\r\n" + RECORD.replace("VX3ABC", "VX1QRS") + "\r\n")
            f.write(f"VX3ABC;Helene;{surname};;;QC;;A;;;D;;;;;;;\r\n")
    s, t, m, out = peak_of([b + "/kelpo-callbook", "import-tsv", tsv,
                            "--output", os.path.join(work, "tsv.db")])
    print(f"import-tsv, 100 MiB surname: exit {s}, {t:.2f} s, peak {m // 1024} MB: "
          f"{last_line(out)}")
    for name in ("100 MiB", "1 MiB"):
        folder = os.path.join(work, "ised-" + name.replace(" ", ""))
        cb = os.path.join(work, "ised.db")
        if os.path.exists(cb):
            os.remove(cb)
        s, t, m, out = peak_of([b + "/kelpo-callbook", "import-ised", folder,
                                "--output", cb])
        print(f"import-ised, {name} surname: exit {s}, {t:.2f} s, peak {m // 1024} MB: "
              f"{' / '.join(l for l in out.strip().splitlines() if l and not l.startswith('Command exited'))[-300:]}")


def try_huge_field_http(b, work):
    """kelpo-http on a callbook whose row holds a 100 MiB surname (written
    with SQLite, as a damaged list imported before the bound would have)."""
    cb = os.path.join(work, "huge.db")
    import_tsv(b, [("Q1ABC", "Whitcombe"), ("VX3ABC", "Tremblay")], cb, work)
    db = sqlite3.connect(cb)
    db.execute("UPDATE callsign SET last_name = ? WHERE call = 'VX3ABC'",
               ("x" * (100 << 20),))
    db.commit()
    db.close()
    with open(os.path.join(work, "http-huge.log"), "w") as log:
        p, port = start_http(b, cb, log)
        start = vm(p.pid, "VmHWM")
        code = curl(port, "/VX3ABC/json", limit=30)
        one = vm(p.pid, "VmHWM")
        threads = [threading.Thread(target=curl, args=(port, "/VX3ABC/json", None, 60))
                   for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        many = vm(p.pid, "VmHWM")
        other = curl(port, "/Q1ABC/json")
        p.terminate()
        p.wait()
    print(f"kelpo-http, /VX3ABC/json with a 100 MiB surname: answered {code}; "
          f"peak {start // 1024} MB at the start, {one // 1024} MB after one request, "
          f"{many // 1024} MB after 16 more at once; /Q1ABC/json {other}")


def try_zip_bombs(b, work):
    """Zips far larger unpacked than Canada's list: 2.1 GB of records, and
    1.9 GiB of newlines after one record."""
    def make(path, filler, total):
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED,
                             compresslevel=9) as z:
            with z.open("amateur_delim.txt", "w", force_zip64=True) as f:
                f.write((HEADER + "\r\n" + RECORD + "\r\n").encode())
                chunk = filler * ((1 << 20) // len(filler))
                n = 0
                while n < total:
                    f.write(chunk)
                    n += len(chunk)
    cases = (("records", (RECORD + "\r\n").encode(), int(2.1 * (1 << 30))),
             ("newlines", b"\n", int(1.9 * (1 << 30))))
    for name, filler, total in cases:
        path = os.path.join(work, f"bomb-{name}.zip")
        if not os.path.exists(path):
            make(path, filler, total)
        cb = os.path.join(work, "bomb.db")
        if os.path.exists(cb):
            os.remove(cb)
        s, t, m, out = peak_of([b + "/kelpo-callbook", "import-ised", path,
                                "--output", cb])
        print(f"import-ised, a {os.path.getsize(path) / 1e6:.1f} MB zip of {total / 1e9:.2f} GB "
              f"of {name}: exit {s}, {t:.2f} s, peak {m // 1024} MB: {last_line(out)}")


def try_trailing_separator(b, work):
    """A record ended by one more ';' (19 fields on the 18-name header), and
    the header ended by one too."""
    for name, header, tail in (("header of 18 names", HEADER, ";"),
                               ("header ended by ';'", HEADER + ";", "")):
        folder = os.path.join(work, "trail-" + str(len(header)))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "amateur_delim.txt"), "w") as f:
            f.write(header + "\r\n" + RECORD.replace("VX3ABC", "VX1QRS") + tail + "\r\n")
            f.write("VX3TRL;Marie;Gagnon;3 rue du Port;Gaspe;QC;G4X 0Z9;A;;;;;;;;;;" +
                    tail + "\r\n")
        cb = os.path.join(work, "trail.db")
        if os.path.exists(cb):
            os.remove(cb)
        s, _, _, out = peak_of([b + "/kelpo-callbook", "import-ised", folder,
                                "--output", cb])
        print(f"import-ised, records ended by ';' on a {name}: exit {s}: "
              f"{' / '.join(l for l in out.strip().splitlines() if l and not l.startswith('Command exited'))}")


def try_cut_cty(b, work):
    """kelpo-board countries from a cty.dat cut at an entity's end."""
    cty = "/usr/share/hamradio-files/cty.dat"
    if not os.path.exists(cty):
        print("countries: no cty.dat installed (Debian hamradio-files); skipped")
        return
    board = os.path.join(work, "countries-board")
    subprocess.run([b + "/kelpo-board", "init", board, "--cty", cty],
                   capture_output=True)
    lines = open(cty, encoding="latin-1").read().split("\n")
    cut = next(i for i in range(900, len(lines)) if lines[i][:1].isalpha())
    cut_path = os.path.join(work, "cty-cut.dat")
    with open(cut_path, "w", encoding="latin-1") as f:
        f.write("\n".join(lines[:cut]) + "\n")
    countrys = os.path.join(board, "countrys")
    before = sum(1 for _ in open(countrys, encoding="latin-1"))
    s, _, _, out = peak_of([b + "/kelpo-board", "countries", board, "--cty", cut_path])
    after = open(countrys, encoding="latin-1").read()
    print(f"kelpo-board countries from cty.dat cut after line {cut}: exit {s}; "
          f"{before} ranges before, {after.count(chr(10))} after, Canada "
          f"{'kept' if 'Canada' in after else 'gone'}: {last_line(out)}")


def try_dos_system_file(b, work):
    """A DOS SYSTEM.TXT whose first line reads `bfrbbs = board id`."""
    board = os.path.join(work, "dos-board")
    shutil.copytree(os.path.join(ROOT, "examples/board"), board)
    path = os.path.join(board, "SYSTEM.TXT")
    lines = open(path, "rb").read().split(b"\n")
    first = next(i for i, l in enumerate(lines) if not l.startswith(b"#"))
    lines[first] = b"bfrbbs = board id"
    open(path, "wb").write(b"\n".join(lines))
    r = subprocess.run([b + "/kelpo", "1", "0", "2", "0"], cwd=board,
                       capture_output=True)
    text = [l for l in r.stdout.decode("latin-1").splitlines() if l.strip()]
    print(f"a DOS SYSTEM.TXT whose first line is 'bfrbbs = board id': status "
          f"{r.returncode}: {text[0].strip() if text else ''}")


def try_white_pages(b, work):
    """A lookup turn on the mailbox's board with an 8 GB sparse wp/wp.sys,
    for a call the callbook has and the white pages do not."""
    board = os.path.join(work, "wp-board")
    shutil.copytree(os.path.join(ROOT, "examples/board"), board)
    for f in ("WP_SYS.NDX", "WP.SYS"):
        os.remove(os.path.join(board, f))
    with open(os.path.join(board, "SYSTEM.TXT"), "w") as f:
        f.write("version = FBB7.0.11\ncallsign = Q0BBS.#BRF.QQ.NA\nssid = 1\n"
                "city = Brambleton Falls\nname = Robin\ndata = .\n")
    cb = os.path.join(work, "wp.db")
    subprocess.run([b + "/kelpo-callbook", "import-uls",
                    os.path.join(board, "uls"), "--output", cb], capture_output=True)
    record = bytearray(202)
    record[0:6] = b"Q2XYZ\0"
    record[40:46] = b"Q0BBS\0"
    wp = os.path.join(board, "wp.sys")
    service = subprocess.Popen([b + "/kelpo-service", "--callbook", cb, "--dir", board],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    try:
        for size in (8 << 30, 2 << 30, None):
            with open(wp, "wb") as f:
                f.write(bytes(record) * (100001 if size is None else 3))
            if size is not None:
                os.truncate(wp, size)
            shown = f"{size >> 30} GB sparse" if size else \
                f"{os.path.getsize(wp) / 1e6:.0f} MB of 100,001 records"
            if os.geteuid() == 0:
                subprocess.run(["sync"])
                open("/proc/sys/vm/drop_caches", "w").write("3\n")
            cached = lambda: int(next(l for l in open("/proc/meminfo")
                                      if l.startswith("Cached:")).split()[1])
            c0 = cached()
            start = time.time()
            r = subprocess.run([b + "/kelpo", "1", "1", "X", "1", "Q1ABC"], cwd=board,
                               capture_output=True)
            t = time.time() - start
            c1 = cached()
            note = b"Local note" in r.stdout
            found = subprocess.run([b + "/kelpo", "1", "1", "X", "1", "Q2XYZ"],
                                   cwd=board, capture_output=True).stdout
            print(f"wp.sys {shown}: the turn for Q1ABC (not in it) took {t:.3f} s, "
                  f"status {r.returncode}, note {'shown' if note else 'none'}, page cache "
                  f"{(c1 - c0) // 1024:+d} MB; Q2XYZ's note "
                  f"{'shown' if b'Local note: Q0BBS' in found else 'missing'}")
    finally:
        service.terminate()
        service.wait()


def try_slow_clients(b, work):
    """2,100 connections to kelpo-http that send a request line and then a
    byte every 5 s, for 40 s; another address and the same one ask once a
    second meanwhile."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    cb = os.path.join(work, "slow.db")
    import_tsv(b, [("Q1ABC", "Whitcombe")], cb, work)
    log_path = os.path.join(work, "http-slow.log")
    with open(log_path, "w") as log:
        p, port = start_http(b, cb, log)
        socks = []
        for _ in range(2100):
            s = socket.socket()
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET /Q1ABC/json HTTP/1.1\r\n")
                s.setblocking(False)
                socks.append(s)
            except OSError:
                s.close()
        t0 = time.time()
        span = 40
        results = {"127.0.0.2": [], "127.0.0.1": []}

        def ask(source):
            while time.time() - t0 < span:
                t = time.time()
                code = curl(port, "/Q1ABC/json", source)
                results[source].append((round(t - t0), code, time.time() - t))
                time.sleep(max(0, 1 - (time.time() - t)))
        askers = [threading.Thread(target=ask, args=(a,)) for a in results]
        for a in askers:
            a.start()
        closed = []
        last_byte = time.time()
        while time.time() - t0 < span:
            if time.time() - last_byte >= 5:
                last_byte = time.time()
                for s in socks:
                    if s.fileno() >= 0:
                        try:
                            s.send(b"X")
                        except OSError:
                            pass
            for s in socks:
                if s.fileno() < 0:
                    continue
                try:
                    if s.recv(4096) == b"":
                        closed.append(time.time() - t0)
                        s.close()
                except BlockingIOError:
                    pass
                except OSError:
                    closed.append(time.time() - t0)
                    s.close()
            time.sleep(0.2)
        for a in askers:
            a.join()
        for s in socks:
            s.close()
        p.terminate()
        p.wait()
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    print(f"kelpo-http, 2,100 slow connections: {len(closed)} closed by the server "
          f"within {span} s" + (f" (the last at {max(closed):.0f} s)" if closed else ""))
    for source, rs in results.items():
        ok = [r for r in rs if r[1] == "200"]
        failed = [r[0] for r in rs if r[1] != "200"]
        print(f"  a client at {source}: {len(ok)} of {len(rs)} requests answered, the "
              f"slowest in {max(r[2] for r in rs):.2f} s"
              + (f"; not answered from {failed[0]} s to {failed[-1]} s" if failed else ""))


def try_control_bytes(b, work):
    """A drop file's handle and real name holding ESC and BEL, as the caller
    record holds them, on the sample board's opening turn."""
    board = os.path.join(work, "ctl-board")
    shutil.copytree(os.path.join(ROOT, "examples/board"), board)
    record = bytearray(360)
    handle, name = b"Q7\x1b[2J\x1b]0;pwn\x07X", b"\x1b[31mRed"
    record[0:len(handle)] = handle
    record[139:139 + len(name)] = name
    open(os.path.join(board, "INF.SYS"), "wb").write(bytes(record))
    r = subprocess.run([b + "/kelpo", "1", "0", "2", "0"], cwd=board, capture_output=True)
    line = next((l for l in r.stdout.split(b"\n") if b"Hello" in l), b"")
    shown = "".join("^" + chr(c + 64) if c < 32 else chr(c) for c in line[:40])
    print(f"caller record with ESC and BEL in $U and $I: {shown}")


def try_near_calls(b, work):
    """Near calls asked for at once after a new callbook is renamed over the
    old one, and after its index has failed."""
    base = os.path.join(work, "near")
    os.makedirs(base, exist_ok=True)
    cb = os.path.join(base, "cb.db")
    import_tsv(b, [("Q1ABC", "OLD FILE")], cb, work)
    p = subprocess.Popen([b + "/kelpo-service", "--callbook", cb, "--dir", base],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)

    def ask(ax, key):
        s = socket.socket(socket.AF_UNIX)
        s.connect(os.path.join(base, "int66.sock"))
        s.recv(7)
        k = key.encode() + b"\0"
        s.sendall(struct.pack("<4H", ax, 0, 0, len(k)) + k)
        n = struct.unpack("<H", s.recv(2))[0]
        t = b""
        while len(t) < n:
            t += s.recv(n - len(t))
        s.close()
        return t.rstrip(b"\0").decode("latin-1")
    try:
        old = ask(4, "Q1ABD")
        new = os.path.join(base, "new.db")
        import_tsv(b, [("Q1ABE", "NEW FILE")], new, work)
        db = sqlite3.connect(new)
        # A call sign too long to be read stops the build of the new index.
        db.execute("INSERT INTO callsign (call, source) VALUES (?, 'tsv')", ("Q" * 20000,))
        db.commit()
        db.close()
        os.rename(new, cb)
        at_once = ask(4, "Q1ABD")
        time.sleep(3)
        later = ask(4, "Q1ABD")
    finally:
        p.terminate()
        p.wait()
    print(f"near calls of Q1ABD: {old!r} from the old callbook (Q1ABC); right after "
          f"a new one (Q1ABE) replaced it {at_once!r}; 3 s later {later!r}")


TRIES = {
    "imports": try_huge_field_imports,
    "http-field": try_huge_field_http,
    "zip-bombs": try_zip_bombs,
    "trailing": try_trailing_separator,
    "countries": try_cut_cty,
    "dos": try_dos_system_file,
    "white-pages": try_white_pages,
    "slow-clients": try_slow_clients,
    "control-bytes": try_control_bytes,
    "near-calls": try_near_calls,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build/bin"))
    ap.add_argument("--only", nargs="*", choices=sorted(TRIES), default=[])
    a = ap.parse_args()
    b = os.path.abspath(a.bin)
    work = tempfile.mkdtemp(prefix="kelpo-bounds-")
    try:
        for name, run in TRIES.items():
            if a.only and name not in a.only:
                continue
            run(b, work)
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
