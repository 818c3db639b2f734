#!/usr/bin/env python3
"""Makes a large index of synthetic crawls and times vantrel search on it.

    python3 tools/index_gen.py VANTREL INDEX [--entries N] [--crawls C] [--runs R]

INDEX gets C crawls of N / C entries each, of C / 2 servers (two crawls of
each, both completed), in the program's own schema: an empty file is given
to `vantrel search`, which creates the tables, and the rows are added in one
transaction, then the name rows in one statement per crawl, as the program
adds them when a crawl ends. A few names hold "needle" in every crawl.
Then each search below runs R times; the median wall time (the whole
process: start, open, query, output) is printed, and the index's bytes per
entry. An existing INDEX of the same size is searched again without being
made anew.
"""
import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import time

WORDS = ("alpha beta gamma delta report backup photo video music notes draft final archive linux debian "
         "kernel source image disk mirror pub incoming data sample test release update patch docs readme "
         "manual index table chart budget invoice letter summer winter spring autumn travel family").split()
EXTS = ("txt", "pdf", "iso", "tar.gz", "jpg", "png", "mp3", "c", "h", "html", "zip", "deb")


def rows(crawl, count):
    """The entries of one crawl in walk order: 100 files to a directory,
    directories ten to a parent, breadth first."""
    dirs = max(1, count // 101)
    seq = 0
    for d in range(dirs):
        parent = "" if d == 0 else "/d%d" % ((d - 1) // 10)
        path = "%s/d%d" % (parent, d) if d else "/d0"
        yield (crawl, seq, path, "d%d" % d, "dir", None, "2024-01-01T00:00:00Z", "second")
        seq += 1
        for f in range(100):
            if seq >= count:
                return
            n = d * 100 + f
            name = "%s_%s-%d.%s" % (WORDS[n % len(WORDS)], WORDS[(n // 7) % len(WORDS)], n % 1000,
                                    EXTS[n % len(EXTS)])
            if n % 200000 == 12345:
                name = "the-needle-%d.iso" % n
            yield (crawl, seq, path + "/" + name, name, "file", n * 37 % 10000000,
                   "2023-%02d-%02dT12:00:00Z" % (n % 12 + 1, n % 28 + 1), "second")
            seq += 1


def generate(vantrel, path, entries, crawls):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.unlink(path + suffix)
    open(path, "wb").close()
    # An empty file is version 0: opening it for a search creates the tables.
    subprocess.run([vantrel, "search", "--index", path, "x"], check=False, capture_output=True)
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = OFF")
    started = time.monotonic()
    per_crawl = entries // crawls
    with db:
        for c in range(crawls):
            host = "host%d.example" % (c // 2)
            start = 1700000000 + c * 86400
            cur = db.execute("INSERT INTO crawls(host, port, root, started, ended, outcome, entries)"
                             " VALUES(?, 21, '/', ?, ?, 'completed', ?)", (host, start, start + 600, per_crawl))
            crawl = cur.lastrowid
            db.executemany("INSERT INTO entries(crawl, seq, path, name, type, size, modified, precision)"
                           " VALUES(?, ?, ?, ?, ?, ?, ?, ?)", rows(crawl, per_crawl))
            db.execute("INSERT INTO entry_names(rowid, name) SELECT id, name FROM entries WHERE crawl = ?",
                       (crawl,))
            print("crawl %d of %d: %.0f s" % (c + 1, crawls, time.monotonic() - started), file=sys.stderr)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def entries_in(path):
    db = sqlite3.connect(path)
    try:
        return db.execute("SELECT count(*) FROM entries").fetchone()[0]
    except sqlite3.Error:
        return 0
    finally:
        db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("vantrel")
    parser.add_argument("index")
    parser.add_argument("--entries", type=int, default=10_000_000)
    parser.add_argument("--crawls", type=int, default=10)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not os.path.exists(args.index) or entries_in(args.index) != args.entries // args.crawls * args.crawls:
        generate(args.vantrel, args.index, args.entries, args.crawls)
    total = entries_in(args.index)
    size = os.path.getsize(args.index)
    print("index: %d entries in %d crawls, %.1f MB, %.0f bytes per entry" %
          (total, args.crawls, size / 1e6, size / total))
    searches = [
        ("name substring, few matches", ["needle"]),
        ("name substring, all crawls", ["--all-crawls", "needle"]),
        ("name glob", ["--glob", "*needle*.iso"]),
        ("name substring, 2 characters (a scan)", ["--limit", "10", "dl"]),
        ("name substring, many matches, first 100", ["--limit", "100", "invoice_"]),
        ("name substring and size and date", ["--min-size", "1M", "--newer", "2023-06-01", "needle"]),
    ]
    for what, words in searches:
        times = []
        lines = 0
        for _ in range(args.runs):
            t = time.monotonic()
            r = subprocess.run([args.vantrel, "search", "--index", args.index] + words, capture_output=True)
            times.append((time.monotonic() - t) * 1000)
            lines = r.stdout.count(b"\n")
        print("%-44s %8.1f ms median of %d  (%d lines)" % (what, statistics.median(times), args.runs, lines))


if __name__ == "__main__":
    main()
