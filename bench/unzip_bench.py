#!/usr/bin/env python3
"""PKUNZIP against Debian's unzip on the same archives.

- speed: many small files, and one large file. Each program unpacks each archive flat into an
  empty directory (unzip -j -o; its per-file lines like PKUNZIP's, both to /dev/null); the median
  wall time of several runs is compared. The goal is a ratio of at most 1.1.
- start: the cost of one start on an archive of 10 small deflated files, against unzip -q:
  median wall and processor time of alternated runs.
- memory: the peak resident size (/usr/bin/time's maximum RSS) on an archive of 2,000,000 empty
  entries, every one unpacked (PKUNZIP with its file bound raised to match), and PKUNZIP with its
  default bounds (65536 files, every later entry named in the record).
Not a test: run it by hand.
Usage: unzip_bench.py PATH/TO/PKUNZIP.EXE [runs] [speed|start|memory ...]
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from zipmethods import zipbuild  # noqa: E402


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


def ten_files(root):
    path = os.path.join(root, "TEN.ZIP")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(10):
            z.writestr("FILE%02d.TXT" % i, (b"small file %d\r\n" % i) * 200)
    return path


def empty_entries(path, count):
    """An archive of count empty stored entries, written as it goes: millions of them would not
    fit in memory as Entry objects with the archive's bytes."""
    with open(path, "wb") as f:
        central = []
        offset = 0
        for i in range(count):
            e = zipbuild.stored(b"E%07d" % i, b"", version_needed=10)
            header = zipbuild.local_header(e)
            f.write(header)
            central.append(zipbuild.central_header(e, offset))
            offset += len(header)
        cd = b"".join(central)
        f.write(cd)
        f.write(zipbuild.end_records(count, len(cd), offset, zip64_at=offset + len(cd)))


def run_cost(cmd, cwd, env):
    """Wall and processor seconds of one run in a fresh directory."""
    if os.path.isdir(cwd):
        shutil.rmtree(cwd)
    os.mkdir(cwd)
    start = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    _, _, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def bench_start(root, env, runs):
    archive = ten_files(root)
    out = os.path.join(root, "OUT")
    ours, theirs = [], []
    for _ in range(max(runs, 20)):
        ours.append(run_cost([PKUNZIP, "C:\\TEN"], out, env))
        theirs.append(run_cost(["unzip", "-q", "-o", archive], out, env))
    for what, i in (("wall", 0), ("CPU", 1)):
        a = statistics.median(r[i] for r in ours)
        b = statistics.median(r[i] for r in theirs)
        print("start, 10 files, %-4s PKUNZIP %.2f ms  unzip -q %.2f ms  ratio %.2f"
              % (what, a * 1000, b * 1000, a / b))


def max_rss(cmd, cwd, env):
    if os.path.isdir(cwd):
        shutil.rmtree(cwd)
    os.mkdir(cwd)
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    return int(p.stderr.decode().strip().splitlines()[-1])


def bench_memory(root, env, count=2_000_000):
    archive = os.path.join(root, "EMPTY.ZIP")
    empty_entries(archive, count)
    out = os.path.join(root, "OUT")
    every = dict(env, ARCHEX_UNZIP_MAX_FILES=str(count))
    a = max_rss([PKUNZIP, "C:\\EMPTY"], out, every)
    b = max_rss(["unzip", "-q", "-o", archive], out, env)
    c = max_rss([PKUNZIP, "C:\\EMPTY"], out, env)
    print("%d empty entries, max RSS: PKUNZIP %.1f MB (default bounds: %.1f MB)  unzip %.1f MB"
          % (count, a / 1024, c / 1024, b / 1024))
    shutil.rmtree(out)


def timed(cmd, cwd, env):
    if os.path.isdir(cwd):
        shutil.rmtree(cwd)
    os.mkdir(cwd)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


PKUNZIP = None


def main():
    global PKUNZIP
    pkunzip = PKUNZIP = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 5
    parts = [a for a in sys.argv[2:] if not a.isdigit()] or ["speed", "start", "memory"]
    root = tempfile.mkdtemp()
    try:
        env = dict(os.environ, ARCHEX_DRIVES="C=" + root)
        out = os.path.join(root, "OUT")
        if "start" in parts:
            bench_start(root, env, runs)
        if "memory" in parts:
            bench_memory(root, env)
        if "speed" not in parts:
            return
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
