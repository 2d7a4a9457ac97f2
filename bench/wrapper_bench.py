#!/usr/bin/env python3
"""SCAN's CPU over the system's compressed files: N .gz files found on this machine (man pages,
changelogs, ...), and the same contents as .bz2 and as .xz, each set in a folder of its own,
scanned with the test signatures on one thread, with the engine in the process and through a
private clamd (whose own CPU is not counted: SCAN's alone is). With a second build, the two
alternate round by round, so that a loaded machine weighs on both alike. Prints the median user +
system CPU seconds of each set, and what the report says of it.

Usage: bench/wrapper_bench.py [--rounds R] BUILD_DIR [BASE_BUILD_DIR] [N]   (3 rounds, N 3000)"""

import bz2
import gzip
import lzma
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from clamd_daemon import Daemon  # noqa: E402

SETS = ("GZ", "BZ2", "XZ")


def system_gz(n):
    found = []
    for top in ("/usr/share/man", "/usr/share/doc", "/usr/share", "/usr/lib"):
        for parent, _, files in os.walk(top):
            for f in files:
                path = os.path.join(parent, f)
                if f.endswith(".gz") and os.path.isfile(path) and not os.path.islink(path):
                    found.append(path)
        if len(set(found)) >= n:
            break
    return sorted(set(found))[:n]


def make_sets(root, n):
    folders = {s: os.path.join(root, "TEMP", s) for s in SETS}
    for f in folders.values():
        os.makedirs(f)
    for i, path in enumerate(system_gz(n)):
        with open(path, "rb") as f:
            packed = f.read()
        try:
            data = gzip.decompress(packed)
        except (OSError, EOFError):
            continue
        name = "F%05d" % i
        shutil.copyfile(path, os.path.join(folders["GZ"], name + ".GZ"))
        with open(os.path.join(folders["BZ2"], name + ".BZ2"), "wb") as f:
            f.write(bz2.compress(data))
        with open(os.path.join(folders["XZ"], name + ".XZ"), "wb") as f:
            f.write(lzma.compress(data))
    return folders


def cpu_of(scan, root, folder, clamd):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
    env.update(ARCHEX_DRIVES="C=" + root, ARCHEX_CLAMAV_DB="none", ARCHEX_SCAN_THREADS="1")
    if clamd:
        env["ARCHEX_CLAMD"] = clamd
    report = os.path.join(folder, "ARX.RPT")
    if os.path.exists(report):
        os.remove(report)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([scan, "/NOMEM/REPORT ARX.RPT *.*"], cwd=folder, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(report, "rb") as f:
        summary = [l for l in f.read().decode("cp437").splitlines() if l.startswith("Summary")]
    return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime,
            summary[0] if summary else "no summary")


def main(argv):
    rounds = 3
    if argv[:1] == ["--rounds"]:
        rounds, argv = int(argv[1]), argv[2:]
    if not argv:
        print(__doc__)
        return 2
    builds = [argv[0]]
    rest = argv[1:]
    if rest and os.path.isdir(rest[0]):
        builds.append(rest.pop(0))
    n = int(rest[0]) if rest else 3000
    scans = [os.path.abspath(os.path.join(b, "zdrive", "SCAN.EXE")) for b in builds]
    root = tempfile.mkdtemp(prefix="wrapper-bench-")
    try:
        folders = make_sets(root, n)
        daemon = Daemon(root, os.path.join(os.path.dirname(scans[0]), "SCANDB"),
                        ("AlertExceedsMax yes", "AlertEncrypted yes"))
        sock = daemon.socket
        try:
            times = {}
            said = {}
            for r in range(rounds + 1):  # the first round warms the caches and is not counted
                order = scans if r % 2 == 0 else scans[::-1]
                for scan in order:
                    for how, clamd in (("in the process", None), ("through clamd", sock)):
                        for s in SETS:
                            t, summary = cpu_of(scan, root, folders[s], clamd)
                            if r > 0:
                                times.setdefault((scan, how, s), []).append(t)
                                said[(scan, how, s)] = summary
            for scan, build in zip(scans, builds):
                print(build)
                for how in ("in the process", "through clamd"):
                    for s in SETS:
                        key = (scan, how, s)
                        print("  %-15s %-4s %6.2f s   %s" % (how, s, statistics.median(times[key]),
                                                           said[key]))
        finally:
            daemon.stop()
    finally:
        shutil.rmtree(root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
