#!/usr/bin/env python3
"""SCAN on every core and over daemon sessions, against the tools a Linux user would run.

  batch         archex-batch over N small archives (10 files each) against unzip of every
                archive into a folder of its own, then one clamscan -r over them all (the
                shipped test signatures, Z:\\SCANDB, for both); SCAN's part alone with one
                thread and with the default (every core), against clamscan -r on the same tree
  daemon        the same archives with a database of a million generated signatures loaded
                into one clamd: archex-batch through it (ARCHEX_CLAMD) against unzip of every
                archive then clamdscan --stream over the tree; SCAN alone against clamdscan
  start         the cost of one start on one small file: SCAN through the daemon against
                clamdscan, SCAN with the engine in the process against clamscan
  memory        the largest resident size over 50,000 small files in one folder: SCAN (one
                thread and every core) against clamscan
  threads       processor time per file of SCAN /SUB over the unpacked archives on 1, 2, 4 and 8
                workers, against clamscan -r alone and as that many clamscans at once over parts
                of the same tree (what this machine's cores cost when several work at once)

Runs alternate, so that load on the machine weighs on both alike; medians are shown with the
ratios, and the load average at the start and the end. Not a test: run it by hand.
Usage: bench/scan_par_bench.py [BUILD_DIR] [N] [ROUNDS] [PARTS...]
       (default: build 1000 5 batch daemon start memory; threads on request)
"""

import io
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from clamd_daemon import Daemon, synthetic_database  # noqa: E402

SIGNATURES = 1_000_000


def make_archives(folder, n):
    os.makedirs(folder)
    rng = random.Random(5)
    for i in range(n):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("README.TXT", f"archive {i}\r\n" * 40)
            for j in range(9):
                z.writestr(f"FILE{j}.DAT", rng.randbytes(rng.randint(500, 8000)).hex())
        with open(os.path.join(folder, f"A{i:05d}.ZIP"), "wb") as f:
            f.write(buf.getvalue())


# Processor time (user + system) of the runs timed since the last take_cpu().
_cpu = [0.0]


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def take_cpu():
    c, _cpu[0] = _cpu[0], 0.0
    return c


def timed(argv, cwd=None, env=None):
    cpu = children_cpu()
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    _cpu[0] += children_cpu() - cpu
    return wall


def peak_kb(argv, env):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


class Work:
    """The archives, and fresh copies of them for each run (archex-batch refuses a folder it has
    processed)."""

    def __init__(self, root, n):
        self.root = root
        self.zips = os.path.join(root, "SOURCE")
        make_archives(self.zips, n)
        self.names = sorted(os.listdir(self.zips))

    def fresh(self):
        target = os.path.join(self.root, "ZIPS")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.zips, target)
        return target

    def unzip_all(self):
        """The peer's unpacking: every archive into a folder of its own; the time it took."""
        target = self.fresh()
        wall = 0.0
        for name in self.names:
            out = os.path.join(target, name[:-4])
            os.mkdir(out)
            wall += timed(["unzip", "-q", os.path.join(target, name), "-d", out])
        return target, wall


def median_pairs(rounds, runs):
    """runs: name -> function returning wall seconds; alternated rounds, medians of the wall
    and of the processor time, by name."""
    got = {k: [] for k in runs}
    cpu = {k: [] for k in runs}
    for _ in range(rounds):
        for k, run in runs.items():
            take_cpu()
            got[k].append(run())
            cpu[k].append(take_cpu())
    return {k: (statistics.median(got[k]), statistics.median(cpu[k])) for k in runs}


def show(title, medians, pairs):
    print(title)
    for k, (wall, cpu) in medians.items():
        print(f"  {k:<34} {wall:8.3f} s wall {cpu:8.3f} s processor")
    for a, b in pairs:
        print(f"  {a} / {b}: {medians[a][0] / medians[b][0]:.2f} wall, "
              f"{medians[a][1] / medians[b][1]:.2f} processor")


def bench_batch(build, work, rounds, env):
    z = os.path.join(build, "zdrive")

    def ours():
        work.fresh()
        return timed([os.path.join(build, "archex-batch"), "C:\\ZIPS"], work.root, env)

    def peer():
        target, unzip_s = work.unzip_all()
        return unzip_s + timed(["clamscan", "--no-summary", "-d", os.path.join(z, "SCANDB"), "-r",
                                "--alert-exceeds-max=yes", "--alert-encrypted-archive=yes",
                                target])

    medians = median_pairs(rounds, {"archex-batch": ours, "unzip all + clamscan -r": peer})
    # SCAN's part alone, over the unpacked tree.
    target, _ = work.unzip_all()
    scan_tail = "C:\\ZIPS\\ /SUB /NOMEM"
    scan = [os.path.join(z, "SCAN.EXE"), scan_tail]
    one = dict(env, ARCHEX_SCAN_THREADS="1")
    alone = median_pairs(rounds, {
        "SCAN /SUB, every core": lambda: timed(scan, work.root, env),
        "SCAN /SUB, one thread": lambda: timed(scan, work.root, one),
        "clamscan -r": lambda: timed(["clamscan", "--no-summary", "-d", os.path.join(z, "SCANDB"),
                                      "-r", target]),
    })
    show(f"{len(work.names)} archives of 10 files, test signatures", {**medians, **alone},
         [("archex-batch", "unzip all + clamscan -r"), ("SCAN /SUB, every core", "clamscan -r"),
          ("SCAN /SUB, one thread", "clamscan -r")])


def bench_threads(build, work, rounds, env):
    z = os.path.join(build, "zdrive")
    target, _ = work.unzip_all()
    files = sum(len(f) for _, _, f in os.walk(target))
    scan = [os.path.join(z, "SCAN.EXE"), "C:\\ZIPS\\ /SUB /NOMEM"]
    entries = sorted(os.path.join(target, e) for e in os.listdir(target))

    def clamscans(k):
        """k clamscans at once, each over every k-th entry of the tree."""
        def run():
            cpu = children_cpu()
            start = time.perf_counter()
            procs = [subprocess.Popen(["clamscan", "--no-summary", "-d", os.path.join(z, "SCANDB"),
                                       "-r"] + entries[i::k], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) for i in range(k)]
            for p in procs:
                p.wait()
            wall = time.perf_counter() - start
            _cpu[0] += children_cpu() - cpu
            return wall
        return run

    runs = {}
    for k in (1, 2, 4, 8):
        runs[f"SCAN, {k} worker{'s' if k > 1 else ''}"] = (
            lambda k=k: timed(scan, work.root, dict(env, ARCHEX_SCAN_THREADS=str(k))))
        runs[f"clamscan x{k}"] = clamscans(k)
    medians = median_pairs(rounds, runs)
    print(f"{files} files, test signatures: processor time per file")
    for key, (wall, cpu) in medians.items():
        print(f"  {key:<20} {cpu / files * 1e6:7.0f} us per file   {wall:7.3f} s wall")
    for k in (2, 4, 8):
        s_k = medians[f"SCAN, {k} workers"][1] / medians["SCAN, 1 worker"][1]
        c_k = medians[f"clamscan x{k}"][1] / medians["clamscan x1"][1]
        print(f"  {k} at once against one: SCAN {s_k:.2f}, clamscans {c_k:.2f}")


def bench_daemon(build, work, rounds, env, root):
    z = os.path.join(build, "zdrive")
    database = os.path.join(root, "DB")
    synthetic_database(database, os.path.join(z, "SCANDB"), SIGNATURES)
    folder = os.path.join(root, "clamd")
    os.makedirs(folder)
    daemon = Daemon(folder, database, ("AlertExceedsMax yes", "AlertEncrypted yes"), start_limit_s=300)
    sock, conf = daemon.socket, daemon.conf
    print(f"clamd with {SIGNATURES} generated signatures ready after {daemon.start_s:.1f} s")
    denv = dict(env, ARCHEX_CLAMD=sock)
    try:
        def ours():
            work.fresh()
            return timed([os.path.join(build, "archex-batch"), "C:\\ZIPS"], work.root, denv)

        def peer():
            target, unzip_s = work.unzip_all()
            return unzip_s + timed(["clamdscan", "--stream", "-c", conf, "--no-summary", target])

        medians = median_pairs(rounds, {"archex-batch via clamd": ours,
                                        "unzip all + clamdscan --stream": peer})
        target, _ = work.unzip_all()
        scan = [os.path.join(z, "SCAN.EXE"), "C:\\ZIPS\\ /SUB /NOMEM"]
        alone = median_pairs(rounds, {
            "SCAN /SUB via clamd, sessions": lambda: timed(scan, work.root, denv),
            "SCAN /SUB via clamd, one": lambda: timed(scan, work.root,
                                                      dict(denv, ARCHEX_SCAN_THREADS="1")),
            "clamdscan --stream": lambda: timed(["clamdscan", "--stream", "-c", conf,
                                                 "--no-summary", target]),
        })
        show(f"{len(work.names)} archives, {SIGNATURES} signatures in one clamd",
             {**medians, **alone},
             [("archex-batch via clamd", "unzip all + clamdscan --stream"),
              ("SCAN /SUB via clamd, sessions", "clamdscan --stream"),
              ("SCAN /SUB via clamd, one", "clamdscan --stream")])
    finally:
        daemon.stop()


def bench_start(build, rounds, env, root):
    z = os.path.join(build, "zdrive")
    one = os.path.join(root, "ONE")
    os.makedirs(one)
    with open(os.path.join(one, "A.TXT"), "w") as f:
        f.write("one small file\r\n")
    folder = os.path.join(root, "clamd-start")
    os.makedirs(folder)
    daemon = Daemon(folder, os.path.join(z, "SCANDB"), ("AlertExceedsMax yes", "AlertEncrypted yes"), start_limit_s=300)
    sock, conf = daemon.socket, daemon.conf
    scan = [os.path.join(z, "SCAN.EXE"), "C:\\ONE\\ /NOMEM"]
    try:
        medians = median_pairs(rounds * 4, {
            "SCAN via clamd": lambda: timed(scan, root, dict(env, ARCHEX_CLAMD=sock)),
            "clamdscan --stream": lambda: timed(["clamdscan", "--stream", "-c", conf,
                                                 "--no-summary", one]),
            "SCAN, engine in the process": lambda: timed(scan, root, env),
            "clamscan": lambda: timed(["clamscan", "--no-summary", "-d",
                                       os.path.join(z, "SCANDB"), one]),
        })
    finally:
        daemon.stop()
    show("one start on one small file, test signatures", medians,
         [("SCAN via clamd", "clamdscan --stream"), ("SCAN, engine in the process", "clamscan")])


def bench_memory(build, env, root):
    z = os.path.join(build, "zdrive")
    folder = os.path.join(root, "MANY")
    os.makedirs(folder)
    for i in range(50_000):
        with open(os.path.join(folder, f"F{i:05d}.TXT"), "wb") as f:
            f.write(b"small file %d\r\n" % i)
    scan = [os.path.join(z, "SCAN.EXE"), "C:\\MANY\\ /NOMEM"]
    print("largest resident size over 50,000 small files in one folder")
    print(f"  SCAN, one thread    {peak_kb(scan, dict(env, ARCHEX_SCAN_THREADS='1')) / 1024:6.1f} MB")
    print(f"  SCAN, every core    {peak_kb(scan, env) / 1024:6.1f} MB")
    print(f"  clamscan            {peak_kb(['clamscan', '--no-summary', '-d', os.path.join(z, 'SCANDB'), folder], env) / 1024:6.1f} MB")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    parts = sys.argv[4:] or ["batch", "daemon", "start", "memory"]
    root = tempfile.mkdtemp(prefix="archex-scan-par-bench-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
    env.update(ARCHEX_DRIVES="C=" + root, ARCHEX_CLAMAV_DB="none", ARCHEX_SPEAKER="none")
    print(f"{os.cpu_count()} processors; load average {os.getloadavg()[0]:.1f} at the start")
    try:
        work = Work(root, n) if {"batch", "daemon", "threads"} & set(parts) else None
        if "batch" in parts:
            bench_batch(build, work, rounds, env)
        if "threads" in parts:
            bench_threads(build, work, rounds, env)
        if "daemon" in parts:
            bench_daemon(build, work, rounds, env, root)
        if "start" in parts:
            bench_start(build, rounds, env, root)
        if "memory" in parts:
            bench_memory(build, env, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
