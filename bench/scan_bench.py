#!/usr/bin/env python3
"""SCAN against clamscan with the same signature database (Z:\\SCANDB) on the same files.

The tree holds many small text files, some archives (nested ones among them) and a few larger
files; both scanners descend it (SCAN /SUB, clamscan -r) with the same heuristic alerts for limits
and encrypted archives, output to /dev/null, and the median wall time of several runs is
compared. The goal is a ratio of at most 1.1. Not a test: run it by hand.
Usage: scan_bench.py PATH/TO/SCAN.EXE [runs]
"""

import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile


def build_tree(root):
    rng = random.Random(2)
    for d in range(20):
        sub = os.path.join(root, "TREE", "D%02d" % d)
        os.makedirs(sub)
        for i in range(100):
            with open(os.path.join(sub, "F%03d.TXT" % i), "wb") as f:
                f.write(bytes(rng.randrange(32, 127) for _ in range(rng.randint(100, 3000))))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(20):
                z.writestr("in/%d.txt" % i, os.urandom(2000).hex())
        inner = buf.getvalue()
        with zipfile.ZipFile(os.path.join(sub, "PACK.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("inner.zip", inner)
            z.writestr("notes.txt", b"notes " * 1000)
        with open(os.path.join(sub, "BIG.BIN"), "wb") as f:
            f.write(os.urandom(2 << 20))


def timed(cmd, cwd, env):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    return time.perf_counter() - start


def main():
    scan = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    database = os.path.join(os.path.dirname(scan), "SCANDB")
    root = tempfile.mkdtemp()
    try:
        build_tree(root)
        env = dict(os.environ, ARCHEX_DRIVES="C=" + root)
        ours_cmd = [scan, "C:\\TREE\\ /SUB /NOMEM"]
        theirs_cmd = ["clamscan", "--no-summary", "-d", database, "-r", "--alert-exceeds-max=yes",
                      "--alert-encrypted-archive=yes", "--alert-encrypted-doc=yes",
                      os.path.join(root, "TREE")]
        timed(ours_cmd, root, env)  # warm the page cache
        # Runs alternate, so that a busy machine weighs on both alike.
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(timed(ours_cmd, root, env))
            theirs.append(timed(theirs_cmd, root, env))
        a, b = statistics.median(ours), statistics.median(theirs)
        print("2060 files, 20 nested archives: SCAN %.3f s  clamscan %.3f s  ratio %.2f"
              % (a, b, a / b))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
