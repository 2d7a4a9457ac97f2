#!/usr/bin/env python3
"""PKUNZIP against Debian's unzip on the same archives: many small files, and one large file.

Each program unpacks each archive flat into an empty directory (unzip -j -o; its per-file lines
like PKUNZIP's, both to /dev/null); the median wall time of several runs is compared. The goal is
a ratio of at most 1.1. Not a test: run it by hand.
Usage: unzip_bench.py PATH/TO/PKUNZIP.EXE [runs]
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile


def build_archives(root):
    rng = random.Random(1)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]

    def text(size):
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        return bytes(out[:size])

    small = os.path.join(root, "SMALL.ZIP")
    with zipfile.ZipFile(small, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(5000):
            z.writestr("dir%02d/file%05d.txt" % (i % 50, i), text(rng.randint(200, 4000)))
    large = os.path.join(root, "LARGE.ZIP")
    with zipfile.ZipFile(large, "w", zipfile.ZIP_DEFLATED) as z:
        chunk = text(1 << 20)
        with z.open("large.txt", "w", force_zip64=True) as f:
            for i in range(200):
                f.write(chunk[i:] + chunk[:i])
    return [("5000 small files", small), ("one 200 MiB file", large)]


def timed(cmd, cwd, env):
    if os.path.isdir(cwd):
        shutil.rmtree(cwd)
    os.mkdir(cwd)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main():
    pkunzip = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    root = tempfile.mkdtemp()
    try:
        env = dict(os.environ, ARCHEX_DRIVES="C=" + root)
        out = os.path.join(root, "OUT")
        for label, archive in build_archives(root):
            name = os.path.basename(archive)
            # Runs alternate, so that a busy machine weighs on both alike.
            ours, theirs = [], []
            for _ in range(runs):
                ours.append(timed([pkunzip, "C:\\" + name], out, env))
                theirs.append(timed(["unzip", "-j", "-o", archive], out, env))
            a, b = statistics.median(ours), statistics.median(theirs)
            print("%-18s PKUNZIP %.3f s  unzip %.3f s  ratio %.2f" % (label, a, b, a / b))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
