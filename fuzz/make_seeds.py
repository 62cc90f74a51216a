#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

Seeds come from the sample board (examples/board/), the sample license data
and a few hand-made inputs for the corners each reader has. The report
seeds are real answers: the sample license data is imported with
kelpo-callbook and queried from a running kelpo-service, so BUILD (default
build/) must hold both programs.

  fuzz/make_seeds.py [BUILD] [TARGET...]

With TARGETs only their folders are written; BUILD is needed only for the
report seeds. Seeds named regress-* are inputs of fixed findings; this
script never touches them. Every other file in a corpus folder is replaced.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARD = os.path.join(ROOT, "examples", "board")
ULS = os.path.join(BOARD, "uls")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def board_file(name):
    with open(os.path.join(BOARD, name), "rb") as f:
        return f.read()


def start_corpus(target):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith("regress-"):
            os.remove(os.path.join(folder, name))
    return folder


def write_seeds(target, seeds):
    folder = start_corpus(target)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def configuration():
    cfg = board_file("KELPO.CFG")
    return {
        "board": cfg,
        "board-crlf": crlf(cfg),
        "minimal": b"102\nSYS.TXT\n.\n./\nYES\nYES\nA.MSG\nB.MSG\n",
        "comments": b"# c\n 102 ; vector\n\n\tSYS.TXT # x\n.\n./\nyes\nNo\n"
                    b"  A.MSG ; set 0\n;\nB.MSG\n",
        "long-lines": b"9" * 100 + b"\n" + b"P" * 200 + b"\n.\n./\nYES\nYES\n"
                      + b"M" * 300 + b"\n",
        "eof-mark": b"102\nSYS.TXT\n\x1a.\n./\nYES\n",
        "lone-cr": b"102\rSYS.TXT\r\n.\r./\nYES\n",
        "negative": b"-65434\nS\nD\nC\nNO\nNO\nM0\nM1\nM2\nM3\nM4\nM5\nM6\n",
    }


def site_files():
    system = board_file("SYSTEM.TXT")
    callers = board_file("INF.SYS")
    seeds = {}
    for number in (b"0", b"2", b"3", b"4", b"-1", b" +1", b"4294967297"):
        name = "board-" + number.decode().strip().replace("+", "p")
        seeds[name] = number + b"\n" + system + b"\x1a" + callers
    record = bytearray(360)
    record[0:5] = b"A" * 5
    record[93] = 0xFF
    record[139:160] = b"I" * 21
    seeds["no-zero-bytes"] = (b"0\n" + b"#c\nq1aw-3 board\n2\n3\n  Name ; n\n./\n"
                              + b"6\n7\n8\n9\n10\nSysop\n\x1a"
                              + bytes(b if b else 0x41 for b in record))
    seeds["short-record"] = b"1\nB\n\x1a" + callers[:400]
    seeds["long-lines"] = b"0\n" + (b"x" * 300 + b"\n") * 12 + b"\x1a"
    seeds["mailbox"] = b"1 Q5USR-0\n" + MAILBOX_CONF + b"\x1a" + mailbox_callers()
    seeds["mailbox-record-0"] = b"0 q0sys\n" + MAILBOX_CONF + b"\x1a" + mailbox_callers()
    seeds["mailbox-other-call"] = b"2 Q9XYZ-3\n" + MAILBOX_CONF + b"\x1a" + mailbox_callers()
    return seeds


# The packet mailbox's own files: its configuration of "key = value" lines,
# its caller file of 380-byte records (64-bit build) and its white pages.
MAILBOX_CONF = (b"#\n# Set-up file\n#\nversion = FBB7.0.11\n"
                b"callsign = Q0BBS.#BRF.QQ.NA\nssid = 1\ncity = Toulouse\n"
                b"name = Jean-Paul\nsysop = Q0SYS\ndata = /var/ax25/fbb\n")


def mailbox_caller(call, language, first_name):
    record = bytearray(380)
    record[0:len(call)] = call
    record[109] = language
    record[159:159 + len(first_name)] = first_name
    return bytes(record)


def white_pages_record(call, first_name, home, size=202):
    record = bytearray(size)
    record[0:len(call)] = call
    record[7:7 + len(first_name)] = first_name
    stored = home.replace(b".", b"\0", 1)
    at = 40 if size == 202 else 32
    record[at:at + len(stored)] = stored
    return bytes(record)


def mailbox_callers():
    return (mailbox_caller(b"Q0SYS", 0, b"Jean") + mailbox_caller(b"Q5USR", 0, b"Robin")
            + mailbox_caller(b"Q6FR", 1, b"Marie"))


def message_file():
    return {
        "board": board_file("KELPO.MSG"),
        "board-es": board_file("KELPO_ES.MSG"),
        "board-crlf": crlf(board_file("KELPO.MSG")),
        "blocks": b"; c\nA\nB\nC\n;\nD\n",
        "separators": b"#\n#\nA\n\nB\n;\n;\nC $U$W$$\n",
        "escapes": b"$c$V$O$U$I$W$$$x$\nend$\nnext\n#\nx\n",
        "long-line": b"L" * 255 + b"\n#\n" + b"$" * 300 + b"\n",
        "label-comment": b"Born ; note\nJan # x\n",
        "eof-mark": b"A\nB\x1aC\n",
    }


def service_answers(build):
    """The service's answers for the sample calls and a few others."""
    callbook_tool = os.path.join(build, "bin", "kelpo-callbook")
    service_tool = os.path.join(build, "bin", "kelpo-service")
    calls = []
    with open(os.path.join(ULS, "HD.dat"), "rb") as f:
        for line in f:
            fields = line.split(b"|")
            if len(fields) > 4 and fields[4]:
                calls.append(fields[4])
    calls += [b"q1abc", b" Q1ABC ", b"Q1ABC/P", b"VE3/Q2XYZ", b"NOCALL", b""]
    answers = {}
    with tempfile.TemporaryDirectory() as tmp:
        book = os.path.join(tmp, "callbook.db")
        subprocess.run([callbook_tool, "import-uls", ULS, "--output", book],
                       check=True, stdout=subprocess.DEVNULL)
        service = subprocess.Popen([service_tool, "--callbook", book, "--dir", tmp],
                                   stderr=subprocess.DEVNULL)
        try:
            path = os.path.join(tmp, "int66.sock")
            for _ in range(100):
                if os.path.exists(path):
                    break
                time.sleep(0.05)
            for drive, calls_of in ((0, calls), (3, [b"NOCALL"])):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                greeting = s.recv(7, socket.MSG_WAITALL)
                assert greeting == b"CALLTSR", greeting
                s.sendall(struct.pack("<4H", 1, drive, 0, 0))
                s.sendall(struct.pack("<4H", 2, 0, 0, 200))
                for call in calls_of:
                    key = call + b"\0"
                    s.sendall(struct.pack("<4H", 3, 0, 0, len(key)) + key)
                    n = struct.unpack("<H", s.recv(2, socket.MSG_WAITALL))[0]
                    answers[call] = s.recv(n, socket.MSG_WAITALL) if n else b""
                s.close()
            # The same with the callbook gone: the CD-ROM text.
            os.remove(book)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            s.recv(7, socket.MSG_WAITALL)
            s.sendall(struct.pack("<4H", 1, 2, 0, 0) + struct.pack("<4H", 3, 0, 0, 2) + b"Q\0")
            n = struct.unpack("<H", s.recv(2, socket.MSG_WAITALL))[0]
            answers[b"no-callbook"] = s.recv(n, socket.MSG_WAITALL)
            s.close()
        finally:
            service.terminate()
            service.wait()
    return answers


def field_record(fields):
    record = b"".join(bytes([marker]) + text for marker, text in fields)
    return record + b"\xce\0"


def report(build):
    seeds = {}
    for call, answer in service_answers(build).items():
        name = call.decode().replace("/", "-").replace(" ", "_") or "empty"
        record = answer[:200].ljust(200, b"\0")
        seeds["service-" + name] = record + (call if call != b"no-callbook" else b"")
    every_field = field_record(
        [(m, b"F%d" % m) for m in range(181, 206) if m != 197])
    seeds["every-field"] = every_field
    seeds["dates"] = field_record([(181, b"Q1AW"), (194, b"20200105"),
                                   (195, b"20201340"), (196, b"2020"),
                                   (198, b"Q9OLD")])
    seeds["type-x"] = field_record([(181, b"Q2OLD"), (183, b"X"),
                                    (186, b"NOW Q1ABC")])
    seeds["type-x-no-186"] = field_record([(181, b"Q2OLD"), (183, b"X")])
    seeds["type-d"] = field_record([(181, b"Q3D"), (183, b"D")])
    seeds["type-c"] = field_record([(181, b"Q1AW"), (182, b"A"), (183, b"C"),
                                    (184, b"JOHN"), (185, b"Q"), (186, b"PUBLIC")])
    seeds["unclosed"] = bytes([181]) + b"Q1AW" + bytes([182]) + b"A\0"
    seeds["full-200"] = (bytes([181]) + b"A" * 100 + bytes([186]) + b"B" * 98)
    seeds["no-match"] = b"NO MATCH\0"
    seeds["other-text"] = b"Service is busy\0"
    return seeds


def country_ranges():
    countrys = board_file("countrys")
    seeds = {}
    for key in (b"Q1ABC", b"KH6ZZ", b"ZZZZZ", b""):
        seeds["board-" + (key.decode().replace("/", "-") or "empty")] = key + b"\n" + countrys
    seeds["short-lines"] = b"QB\nQA    QL    One\nQA    QL   \n"
    seeds["blank-ends"] = b"Q1\n            Anything\n"
    seeds["long-line"] = b"Q1\nQ0    Q0    " + b"x" * 70 + b"\nQ     QZZ   Two\n"
    seeds["crlf"] = b"Q1\r\nQ     QZZ   Two\r\n"
    return seeds


def directory():
    index = board_file("WP_SYS.NDX")
    data = board_file("WP.SYS")
    seeds = {}
    keys = [index[i:i + 6].rstrip(b"\0") for i in range(0, len(index), 10)]
    for key in keys + [b"Q1AA", b"ZZZZZZ", b"", b" Q1ABC ", b"Q1ABCDEF"]:
        name = "board-" + (key.decode().strip() or "empty")
        seeds[name] = key + b"\n" + struct.pack("<H", len(index)) + index + data
    unsorted = index[10:20] + index[0:10] + index[20:]
    seeds["unsorted"] = b"Q1ABC\n" + struct.pack("<H", len(unsorted)) + unsorted + data
    partial = index + b"Q9"
    seeds["partial-entry"] = b"Q9\n" + struct.pack("<H", len(partial)) + partial + data
    big = b"Q1ABC\0" + struct.pack("<i", 0x7fffffff) + b"Q2\0\0\0\0" + struct.pack("<i", -2)
    seeds["big-numbers"] = b"Q2\n" + struct.pack("<H", len(big)) + big + data[:194]
    # The packet mailbox's white pages: no index, records of 202 or 194 bytes.
    for size in (202, 194):
        pages = (white_pages_record(b"Q0SYS", b"Jean", b"Q0BBS", size)
                 + white_pages_record(b"Q5USR", b"Robin", b"Q0BBS.#BRF.QQ.NA", size))
        seeds["white-pages-%d" % size] = b"Q5USR\n" + struct.pack("<H", 0) + pages
    return seeds


def request(ax, bx=0, dx=0):
    return struct.pack("<4H", ax, bx, 0, dx)


def query(key, ax=3):
    return request(ax, dx=len(key) + 1) + key + b"\0"


def service_request():
    door = request(1, bx=0) + request(2, dx=200)
    return {
        "door-turn": door + query(b"Q1ABC"),
        "replacement": door + query(b"Q2OLD") + query(b"Q1ABC"),
        "portable": door + query(b"W1AW/P") + query(b"VE3/Q1ABC") + query(b"/"),
        "small-reply": request(2, dx=5) + query(b"W1AW") + request(2, dx=0) + query(b"W1AW"),
        "drive-z": request(1, bx=25) + query(b"X") + request(1, bx=0xffff) + query(b"X"),
        "longest-key": query(b"K" * 255),
        "key-256": request(3, dx=256) + b"K" * 256,
        "key-too-long": request(3, dx=257) + b"K" * 257,
        "zero-inside": request(3, dx=6) + b"Q1\0ABC",
        "unknown-ax": request(5) + query(b"Q1ABC"),
        "suggestions": door + query(b"Q1ABD", 4) + query(b"w1ax/pqr", 4)
        + query(b"", 4),
        "truncated": door + request(3, dx=10) + b"Q1A",
        "empty-key": query(b"") + query(b"  "),
    }


def http_answer():
    # Method byte (0 GET, 1 HEAD, 2 POST; +4 with a query), the path, a line
    # feed, then a row: texts separated by tabs in the columns' order, the
    # source last.
    row = b"\t".join([b"Q1ABC", b"E", b"", b"PAT", b"Q", b"PUBLIC \x82", b"",
                      b"1 ELM ST", b"", b"", b"ANYTOWN", b"MA", b"012345678",
                      b"20200315", b"20200315", b"20300315", b"Q0OLD", b"G",
                      b"", b"0001", b"Active", b"HA", b"a@b.c", b"FN42", b"uls"])
    canadian = b"\t".join([b"VX3ABC", b"AD", b"C", b"", b"", b"CLUB", b"", b"",
                           b"Attn H\x82l\x8ane", b""] + [b""] * 14 + [b"ised"])
    return {
        "found": b"\0/Q1ABC/json\n" + row,
        "club": b"\0/W1AW/json\n" + canadian,
        "replaced": b"\1/q2old/json\n",
        "replaced-missing": b"\0/Q3GONE/json\n",
        "withheld": b"\0/Q4QUIET/json\n\x01\x1f\x7f\xff\t\"\\",
        "portable": b"\0/VE3%2FQ1ABC%2FP/json\n",
        "escapes": b"\0/%2e%2e/json\n",
        "longest": b"\0/ABCDEFGHIJKLMNO%50/json\n",
        "page-query": b"\4/\n",
        "post": b"\2/Q1ABC/json\n",
    }


def suggestions():
    return {
        "sample": b"+Q1ABC\nQ1ABE\n+Q1AB\nW1AW\n+VE3ABC\n\n"
        b"Q1ABD\nq1abx/p\nVE3/W1AX\n1WAW\n",
        "swaps": b"AB\n+BA\n+AAB\nABA\nB\n\nAB\nA\nBAB\n",
    }


def uls_parser():
    seeds = {}
    for name in ("EN.dat", "AM.dat", "HD.dat"):
        with open(os.path.join(ULS, name), "rb") as f:
            data = f.read()
        seeds["sample-" + name] = data
        seeds["sample-crlf-" + name] = crlf(data)
    with open(os.path.join(ULS, "EN.dat"), "rb") as f:
        en = f.read().split(b"\n")
    first = en[0]
    seeds["en-broken-line"] = first.replace(b"17 Larkspur", b"17\r\r\nLarkspur") + b"\n" + en[1] + b"\n"
    seeds["en-stray-bar"] = first.replace(b"Larkspur Ln", b"Larkspur | Ln") + b"\n"
    seeds["en-short"] = b"EN|1|||Q1AW|L\n"
    seeds["am-extra-fields"] = b"AM|9100001|||Q1ABC|E|C|1||||||||||" + b"|x" * 60 + b"\n"
    seeds["hd-dates"] = (b"HD|1||||A|HA|2/29/2020|02/29/2021|13/40/2020|" + b"|" * 33
                         + b"1/1/1900|12/31/9999|" + b"|" * 14 + b"\n")
    seeds["counts"] = b"File Creation Date: Sun Mar 10 12:00:00 EDT 2024\n"
    seeds["counts-iso"] = b"2024-03-10\n"
    return seeds


def uls_import():
    def sample(name):
        with open(os.path.join(ULS, name), "rb") as f:
            return f.read()
    hd, en, am = sample("HD.dat"), sample("EN.dat"), sample("AM.dat")
    counts = b"File Creation Date: Sun Jul 06 12:00:00 EDT 2025\n"
    hd_lines = hd.split(b"\n")
    return {
        # Even sizes import once, odd sizes import and then update: one of
        # the first two is odd.
        "sample": hd + en + am,
        "sample-blank-line": hd + en + am + b"\n",
        "sample-counts": counts + hd + en + am,
        "crlf": crlf(hd + en + am),
        "interleaved": b"\n".join(x for pair in zip(hd.split(b"\n"), en.split(b"\n"),
                                                      am.split(b"\n")) for x in pair),
        "hd-only": b"\n".join(hd_lines[:3]) + b"\n",
        "no-am": hd + en,
    }


def tsv_import():
    return {
        "columns": b"call\tclass\tfirst_name\tlast_name\tcity\tstate\tgranted\n"
                   b"Q1ABC\tE\tAlden\tWhitcombe\tBrambleton Falls\tVT\t20200615\n"
                   b"q2xyz\t\t\tHilltop Valley ARC\tBrambleton Falls\tVT\t20180901\n",
        "utf8-bom-crlf": b"\xef\xbb\xbfCALL\tLast_Name\tCity\r\n"
                         b"Q3AB\tJos\xc3\xa9 \xc5\x81\xc3\xb3d\xc5\xba\tK\xc3\xb8benhavn\r\n"
                         b"\r\nQ3AB\tDuplicate\t\xff\xfe\r\n",
        "problems": b"call\ttype\n\tC\nQ 1\tX\nQ4\tC\textra\nQ5\n",
        "bad-header": b"call\tcall\nQ1\tQ1\n",
        "unknown-column": b"call\tnickname\x01\nQ1\tx\n",
        "every-column": b"call\tclass\ttype\tfirst_name\tmiddle\tlast_name\tsuffix\t"
                        b"street\tattention\tpo_box\tcity\tstate\tzip\tgranted\t"
                        b"effective\texpires\tprevious_call\tprevious_class\t"
                        b"trustee\tfrn\tstatus\tservice_code\temail\tgrid\n"
                        + b"\t".join([b"Q1ABC"] + [b"x" * 20] * 23) + b"\n",
    }


def callbook_record():
    return {
        "person": b"\t".join([b"Q1ABC", b"E", b"", b"Alden", b"R", b"Whitcombe", b"",
                              b"17 Larkspur Ln", b"", b"", b"Brambleton Falls", b"VT",
                              b"05999", b"20200615", b"20200615", b"20300615", b"",
                              b"", b"", b"0099000001", b"Active", b"HA",
                              b"alden@example.invalid", b""]),
        "club": b"Q2XYZ\t\tC\t\t\tHilltop Valley Amateur Radio Club",
        "too-long": b"\t".join([b"Q" * 40] * 24),
        "long-extended": b"\t".join([b"Q1"] + [b""] * 12 + [b"9" * 60] * 11),
        "odd-bytes": b"Q1\x00\xb5\xff\tA\xce",
    }


def ised_import():
    listing = board_file("ised/amateur_delim.txt")
    header, _, records = listing.partition(b"\r\n")
    names = header.split(b";")
    return {
        "sample": listing,
        # Another order of the fields, LF line ends, a byte order mark.
        "reordered": b"\xef\xbb\xbf" + b";".join(reversed(names)) + b"\n"
                     + b"".join(b";".join(reversed(r.split(b";"))) + b"\n"
                                for r in records.split(b"\r\n") if r),
        "problems": header + b"\r\nVX1A;cut\r\n;no;call" + b";" * 15
                    + b"\r\nVX1 B" + b";" * 17 + b"\r\n\r\nVX1C" + b";x" * 17
                    + b"\r\nvx1c" + b";" * 17 + b"\r\n",
        "latin1-club": header + b"\nVX2CLB;Ren\xe9;Roy;;;QC;;A;;;D;;Club \"Le\";"
                       b"Vall\xe9e;1 rue;Ville;QC;J3G 0Z9\n",
        "not-the-list": b"call\tlast_name\nQ1ABC\tX\n",
    }


def board_src(name):
    with open(os.path.join(BOARD, "src", name), "rb") as f:
        return f.read()


DOOR32 = (b"0\r\n-1\r\n38400\r\nSome BBS 1.0\r\n7\r\nAlden Whitcombe\r\n"
          b"Q1ABC\r\n100\r\n60\r\n1\r\n3\r\n")


def door_sys(name=b"Imogen Travers", city=b"Penwick, OH", alias=b"Birchwood"):
    lines = [b"COM0:", b"0", b"8", b"2", b"115200", b"Y", b"N", b"Y", b"Y",
             name, city, b"", b"", b"", b"100"]
    lines += [b"x"] * 20 + [alias]
    return b"".join(line + b"\r\n" for line in lines)


def dropfile():
    # The first byte: the file's name (low 3 bits: DOOR32.SYS, DOOR.SYS,
    # door32.sys, a DOOR.SYS in a folder, a DOOR32.SYS after backslashes,
    # "dropfile", "", a folder), bit 3 the alias, the high 4 bits the
    # message set.
    return {
        "door32": b"\x00" + DOOR32,
        "door32-alias": b"\x08" + DOOR32,
        "door32-other-name": b"\x05" + DOOR32,
        "door32-lf": b"\x02" + DOOR32.replace(b"\r\n", b"\n"),
        "door32-no-real-name": b"\x00" + DOOR32.replace(b"Alden Whitcombe", b"  "),
        "door32-short": b"\x00" + b"0\n-1\n38400\n",
        "doorsys": b"\x01" + door_sys(),
        "doorsys-alias": b"\x19" + door_sys(),
        "doorsys-by-first-line": b"\x06" + door_sys(),
        "doorsys-in-folder": b"\x03" + door_sys(),
        "doorsys-long-texts": b"\x21" + door_sys(b"N" * 120, b"C" * 40),
        "doorsys-zero-bytes": b"\xf1" + door_sys(b"Im\0ogen", b"\0City"),
        "doorsys-no-name": b"\x01" + door_sys(b"", b"City", b""),
        "not-a-dropfile": b"\x05hello\nworld\n",
        "empty": b"\x01",
    }


def directory_tsv():
    listing = board_file("directory.tsv")
    return {
        "board": listing,
        "board-crlf": crlf(listing),
        "problems": b"Q1ABC\tfirst\nq1abc\tsecond, same key\n\tno call\n"
                    b"Q 1\tblank inside\nQ1-X\tdash\nno tab here\n"
                    b"Q2\ttext with \0 zero\n",
        "cut": b"Q1ABCDEFG\tcut to six\nQ1ABCD\tsame six\n"
               b"Q3\t" + b"t" * 200 + b"\nQ4\t\n",
        "blanks": b"  # comment\n\n \t \r\nVE3/Q1\t  portable  \r\n"
                  b"  Q5 \t x\ty\n/\tslash\n",
        "order": b"".join(b"%s\tentry %d\n" % (c, i) for i, c in enumerate(
            [b"ZZ9", b"A1", b"Q1", b"Q1A", b"Q10", b"9", b"Q1ABC", b"0A"])),
        "many": b"".join(b"Q%dX\tentry %d\n" % (i, i) for i in range(120)),
    }


def directory_listing():
    seeds = directory()
    index = board_file("WP_SYS.NDX")
    data = board_file("WP.SYS")

    def entry(key, number):
        return key.ljust(6, b"\0") + struct.pack("<i", number)

    def seed(key, ndx, records):
        return key + b"\n" + struct.pack("<H", len(ndx)) + ndx + records

    record = bytearray(194)
    record[32:] = b"T" * 162  # no end mark
    unended = data[:194] + bytes(record)
    seeds["bad-keys"] = seed(b"Q1", entry(b"", 0) + entry(b"Q1\0X", 0)
                             + entry(b"q1abc", 1) + entry(b" Q2", 1)
                             + entry(b"Q3 ", 0), unended)
    seeds["unended-text"] = seed(b"Q9", entry(b"Q9", 1), unended)
    seeds["duplicate"] = seed(b"Q1", entry(b"Q1", 0) + entry(b"Q1", 1), unended)
    seeds["high-bytes"] = seed(b"\xc3\x89A", entry(b"A", 0) + entry(b"\xc3\x89A", 1),
                               unended)
    seeds["partial-record"] = seed(b"Q1ABC", index, data + b"\0" * 100)
    return seeds


def countrys_scan():
    seeds = country_ranges()
    seeds["list-refinements"] = b"KH6\n" + board_src("countrys-refinements.tsv")
    seeds["list-series"] = b"3DA\n" + board_src("itu-series.tsv")
    seeds["list-problems"] = (b"Q\n# comment\n\nQA\tQZ\tOne\nQA\tQZ\n"
                              b"TOOLONG\tQZ\tTwo\nQ\tQ\t" + b"n" * 51 + b"\n"
                              b"Q A\tQB\tBlank\nQB\tQA\tBackwards\r\n"
                              b"QAA\tQZZ\tSeries\nQA\tQZ\tUnreached\n")
    return seeds


def board_config():
    seeds = configuration()
    seeds["long-settings"] = (b"102\n" + b"S" * 79 + b"\n" + b"D" * 74 + b"\n"
                              + b"/abs/\n" + b"YES\nYES\n" + b"M" * 250 + b"\n"
                              + b"\\abs\\B.MSG\n")
    seeds["split-setting"] = b"102\n" + b"S" * 85 + b"\n.\n./\nYES\nNO\nA.MSG\n"
    seeds["few-lines"] = b"102\nSYSTEM.TXT\n.\n"
    return seeds


def system_file():
    # The site_files seeds without their record number line; the board's
    # differ in nothing else.
    seeds = {}
    for name, data in site_files().items():
        if name.startswith("board-") and name != "board-0":
            continue
        seeds["board" if name == "board-0" else name] = data.split(b"\n", 1)[1]
    system = board_file("SYSTEM.TXT")
    seeds["board-crlf"] = crlf(system)
    seeds["zero-bytes"] = (b"bo\0ard\n" + b"x" * 100 + b"\0" + b"y" * 100
                           + b"\n3\nName\0x\n./\n6\n7\n8\n9\n10\nSysop\n")
    seeds["short"] = b"board\n2\n"
    seeds["long-line-5"] = b"1\n2\n3\n4\n" + b"d" * 300 + b"\n6\n7\n8\n9\n10\nV\n"
    seeds["mailbox"] = MAILBOX_CONF + b"\x1a" + mailbox_callers()
    return seeds


def message_numbers():
    seeds = message_file()
    seeds["label-notes"] = (b";\n" + b"".join(b"L%d ; note $x\n" % n for n in range(1, 32))
                            + b"#\nprompt$\n")
    seeds["zero-byte"] = b"A\0B\n#\nC\n"
    return seeds


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    makers = {
        "configuration": configuration,
        "site_files": site_files,
        "message_file": message_file,
        "report": lambda: report(build),
        "country_ranges": country_ranges,
        "directory": directory,
        "service_request": service_request,
        "http_answer": http_answer,
        "suggestions": suggestions,
        "uls_parser": uls_parser,
        "tsv_import": tsv_import,
        "uls_import": uls_import,
        "ised_import": ised_import,
        "callbook_record": callbook_record,
        "dropfile": dropfile,
        "directory_tsv": directory_tsv,
        "directory_listing": directory_listing,
        "countrys_scan": countrys_scan,
        "board_config": board_config,
        "system_file": system_file,
        "message_numbers": message_numbers,
    }
    if args and args[0] not in makers:
        if not os.path.isdir(args[0]):
            sys.exit("make_seeds.py: %s is neither a build folder nor a target"
                     % args[0])
        build = args.pop(0)
    build = os.path.abspath(build)
    for target in args:
        if target not in makers:
            sys.exit("make_seeds.py: no target %s" % target)
    for target in args or makers:
        write_seeds(target, makers[target]())


if __name__ == "__main__":
    main()
