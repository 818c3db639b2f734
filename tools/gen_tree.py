#!/usr/bin/python3
# Builds a deterministic directory tree for the tests and the benchmarks:
# sparse files (sizes set with truncate, so they cost only inodes) and,
# when asked, names with blanks or UTF-8 and files larger than 4 GiB.
"""Usage: gen_tree.py ROOT [--breadth B] [--depth D] [--files F]
                       [--blanks] [--utf8] [--big] [--manifest PATH]

Every directory above depth D (the root is depth 0) gets B subdirectories;
every directory, the root included, gets F files. Names depend only on the
position in the tree, so two runs with the same arguments give the same tree.

  --blanks    every fifth entry (from the second) has a blank in its name
  --utf8      every fifth entry (from the fourth) has UTF-8 letters in its name
  --big       every tenth file (from the first) is larger than 4 GiB
  --manifest  writes one line per entry, sorted by path:
                d<TAB>0<TAB>/path      for a directory
                f<TAB><size><TAB>/path for a file
              paths relative to ROOT, beginning with "/", UTF-8.

Prints "dirs=N files=M bytes=S" (directories below the root, files, total
apparent size).
"""
import argparse
import os
import sys

BIG_SIZE = 5 * 1024 * 1024 * 1024  # past 4 GiB, so 32-bit sizes overflow


class Gen:
    def __init__(self, args):
        self.args = args
        self.counter = 0
        self.dirs = 0
        self.files = 0
        self.file_counter = 0
        self.bytes = 0
        self.manifest = []

    def decorate(self, stem, suffix):
        n = self.counter
        self.counter += 1
        if self.args.blanks and n % 5 == 1:
            stem = stem + " x"
        if self.args.utf8 and n % 5 == 3:
            stem = stem + "_\u00e4\u00f6\u00fc\u20ac\u65e5"
        return stem + suffix

    def file_size(self):
        n = self.file_counter
        self.file_counter += 1
        if self.args.big and n % 10 == 0:
            return BIG_SIZE + n
        return (n * 7919) % 100000

    def build(self, path, rel, depth):
        for i in range(self.args.files):
            name = self.decorate("f%d_%d" % (depth, i), ".dat")
            size = self.file_size()
            full = os.path.join(path, name)
            with open(full, "wb") as f:
                f.truncate(size)
            self.files += 1
            self.bytes += size
            self.manifest.append(("f", size, rel + "/" + name))
        if depth >= self.args.depth:
            return
        for i in range(self.args.breadth):
            name = self.decorate("d%d_%d" % (depth + 1, i), "")
            full = os.path.join(path, name)
            os.mkdir(full, 0o755)
            self.dirs += 1
            self.manifest.append(("d", 0, rel + "/" + name))
            self.build(full, rel + "/" + name, depth + 1)


def main():
    ap = argparse.ArgumentParser(description="deterministic test tree")
    ap.add_argument("root")
    ap.add_argument("--breadth", type=int, default=3)
    ap.add_argument("--depth", type=int, default=2)
    ap.add_argument("--files", type=int, default=3)
    ap.add_argument("--blanks", action="store_true")
    ap.add_argument("--utf8", action="store_true")
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--manifest")
    args = ap.parse_args()
    if args.breadth < 0 or args.depth < 0 or args.files < 0:
        ap.error("counts must not be negative")

    os.makedirs(args.root, exist_ok=True)
    # FTP servers list the tree as another user; vsftpd also refuses a
    # root others can write to.
    os.chmod(args.root, 0o755)
    gen = Gen(args)
    gen.build(args.root, "", 0)

    if args.manifest:
        gen.manifest.sort(key=lambda e: e[2].encode("utf-8"))
        with open(args.manifest, "w", encoding="utf-8", newline="\n") as f:
            for kind, size, rel in gen.manifest:
                f.write("%s\t%d\t%s\n" % (kind, size, rel))
    print("dirs=%d files=%d bytes=%d" % (gen.dirs, gen.files, gen.bytes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
