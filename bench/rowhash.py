#!/usr/bin/env python3
"""Hashes of the rows that a build of the program writes, to show that a
change of the record conversion leaves every byte of every row as it was:

    bench/rowhash.py PROGRAM [GENERATED [RAW]]

runs PROGRAM (its stand-in client library beside it) in a fresh folder
under /dev/shm and prints one SHA-256 a line, of:

  - the export (/c, /e) of GENERATED generated records (default 30,000);
  - the sync (/u) of that table against the catalogue shifted by a tenth
    (90 % of the rows updated, 10 % inserted, 10 % swept);
  - the export of RAW records (default 300) given as raw bytes: random
    bytes with, field by field, the shapes that the conversion treats
    apart (a text with its NUL anywhere or none, blanks at its end or only
    blanks, long-description lines of NULs, blanks, text or noise, time
    stamps that convert, with their top bit set, or at the calendar's
    edges, any number), from a fixed seed, so every run makes the same.

A hash covers every row in fileid order, every value with its type and its
bytes, so two builds print the same lines when their rows are the same.
"""
import hashlib
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

FILE_REC, FULL_REC = 696, 2152
TEXTS = [(24, 76), (100, 36), (196, 84), (332, 364)]     # description, password, uploader, name
FULL_TEXTS = [(692, 260)]                                 # stored path
LONG, LINES, LINE = 952, 15, 80
STAMPS = [140, 148]
NUMBERS = [4, 136, 184, 188]                              # area, size, downloads, cost
FULL_NUMBERS = [296]                                      # private id
FLAGS = [156 + 4 * k for k in range(7)] + [284]


def shape_text(rnd, record, offset, room):
    mode = rnd.randrange(6)
    text = bytes(rnd.choice(b"ABCdef09 .'\\\"%\xc4\xe9\x80\xff") for _ in range(room))
    if mode == 0:        # fills the room, no NUL
        pass
    elif mode == 1:      # a NUL anywhere
        cut = rnd.randrange(room)
        text = text[:cut] + b"\0" + text[cut + 1:]
    elif mode == 2:      # blanks at its end, then a NUL
        cut = rnd.randrange(1, room)
        start = rnd.randrange(cut)
        text = text[:start] + b" " * (cut - start) + b"\0" + text[cut + 1:]
    elif mode == 3:      # only blanks, filling the room
        text = b" " * room
    elif mode == 4:      # empty
        text = b"\0" + text[1:]
    else:                # noise, as the bytes came
        text = bytes(rnd.randrange(256) for _ in range(room))
    record[offset:offset + room] = text


def shape_long(rnd, record):
    last = rnd.randrange(LINES + 1)
    for k in range(LINES):
        start = LONG + k * LINE
        mode = rnd.randrange(6) if k < last else rnd.choice([0, 0, 0, 1, 2])
        if mode == 0:
            line = b"\0" * LINE
        elif mode == 1:
            line = b" " * LINE
        elif mode == 2:
            line = bytes(rnd.choice(b" \0") for _ in range(LINE))
        elif mode == 3:
            n = rnd.randrange(LINE + 1)
            line = bytes(rnd.choice(b"Text x\xc4") for _ in range(n)) + b"\0" * (LINE - n)
        elif mode == 4:
            n = rnd.randrange(LINE + 1)
            line = bytes(rnd.choice(b"Text x") for _ in range(n)) + b" " * (LINE - n)
        else:
            line = bytes(rnd.randrange(256) for _ in range(LINE))
        record[start:start + LINE] = line


def shape_stamp(rnd, record, offset):
    mode = rnd.randrange(6)
    if mode == 0:
        value = rnd.randrange(1 << 64)
    elif mode == 1:
        value = rnd.randrange(1 << 63)
    elif mode == 2:
        value = (1 << 63) + rnd.randrange(1 << 63)
    elif mode == 3:
        value = rnd.choice([0, (1 << 63) - 1, 1 << 63, 9999999, 10000000,
                            86400 * 10000000 - 1, 2650467743999999999,
                            2650467744000000000])
    else:                # 1980 to 2030
        value = rnd.randrange(119600064000000000, 135379296000000000)
    record[offset:offset + 8] = value.to_bytes(8, "little")


def raw_catalogue(count, seed=19):
    rnd = random.Random(seed)
    files = []
    for _ in range(count):
        rec = bytearray(rnd.randrange(256) for _ in range(FILE_REC))
        full = bytearray(rnd.randrange(256) for _ in range(FULL_REC))
        for offset, room in TEXTS:
            shape_text(rnd, rec, offset, room)
        for offset, room in FULL_TEXTS:
            shape_text(rnd, full, offset, room)
        shape_long(rnd, full)
        for offset in STAMPS:
            shape_stamp(rnd, rec, offset)
        for offset in NUMBERS[1:]:
            value = rnd.choice([0, 1, 9, 10, 2**31 - 1, 2**31, 2**32 - 1, rnd.randrange(2**32)])
            rec[offset:offset + 4] = value.to_bytes(4, "little")
        for offset in FULL_NUMBERS:
            full[offset:offset + 4] = rnd.randrange(2**32).to_bytes(4, "little")
        area = rnd.choice([1, 2, 3, 0, 2**32 - 1, rnd.randrange(2**32)])
        rec[4:8] = area.to_bytes(4, "little")
        for offset in FLAGS:
            value = rnd.choice([0, 0, 1, 2**32 - 1, rnd.randrange(2**32)])
            rec[offset:offset + 4] = value.to_bytes(4, "little")
        files.append({"fileRec": rec.hex(), "fullFileRec": full.hex()})
    areas = [{"number": 1, "name": "Utilities"},
             {"number": 2, "name": "Games \u00c4 'quoted'"},
             {"number": 3, "name": "x" * 79}]
    return {"areas": areas, "files": files}


def rows_hash(database):
    db = sqlite3.connect(database)
    db.text_factory = bytes
    digest = hashlib.sha256()
    count = 0
    for row in db.execute("select * from files order by fileid"):
        for value in row:
            digest.update(repr(type(value).__name__).encode() + b":")
            digest.update(value if isinstance(value, bytes) else repr(value).encode())
            digest.update(b"\x1f")
        digest.update(b"\x1e")
        count += 1
    db.close()
    return "%s  %d rows" % (digest.hexdigest(), count)


def run(program, folder, catalogue, *switches):
    env = dict(os.environ, WILDCAT_CATALOGUE=catalogue)
    env.pop("LD_PRELOAD", None)
    for switch in switches:
        done = subprocess.run([program, switch], cwd=folder, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit("rowhash: %s %s failed: %s" % (program, switch, done.stderr.decode()))


def main():
    program = os.path.abspath(sys.argv[1])
    generated = int(sys.argv[2]) if len(sys.argv) > 2 else 30000
    raw = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    work = tempfile.mkdtemp(prefix="fileshelf-rowhash-", dir="/dev/shm")
    try:
        def catalogue(name, content):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                json.dump(content, f)
            return path

        folder = os.path.join(work, "generated")
        os.mkdir(folder)
        database = os.path.join(folder, "fileshelf.db")
        run(program, folder, catalogue("generated.json", {"generate": {"count": generated}}), "/c", "/e")
        print("export of %d generated records: %s" % (generated, rows_hash(database)))
        shifted = {"generate": {"count": generated, "first": generated // 10}}
        run(program, folder, catalogue("shifted.json", shifted), "/i", "/u")
        print("sync of them, shifted by a tenth: %s" % rows_hash(database))

        folder = os.path.join(work, "raw")
        os.mkdir(folder)
        run(program, folder, catalogue("raw.json", raw_catalogue(raw)), "/c", "/e")
        print("export of %d raw records: %s" % (raw, rows_hash(os.path.join(folder, "fileshelf.db"))))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
