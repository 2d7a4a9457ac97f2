#!/usr/bin/env python3
"""archex with a signature database of real shape: the engine the run keeps loaded and SCAN
through a ClamAV daemon, against the loop a user would write around clamd.

A synthetic database (generated here, beside the shipped ones) of 300,000 body signatures (.ndb
patterns, which cost time for every file scanned) and a million MD5 signatures (which make loading
slow) takes seconds to load, as a full ClamAV database does. Over N archives (default 30):

  in-process   archex without a daemon: the first SCAN loads the database, the run's engine
               serves the rest (ARCHEX_CLAMAV_DB)
  daemon       archex, SCAN through one clamd that loaded the database once (ARCHEX_CLAMD)
  clamdscan    the user's loop: per archive mkdir, Info-ZIP unzip, clamdscan --fdpass through
               the same daemon; "+start" adds the daemon's load time, which a run must pay too
  by hand      the same work without archex: per archive mkdir, PKUNZIP, SCAN through the
               daemon, the marker line, each tool started directly
  by hand+CMD  the same, each tool started through COMMAND.COM /C as archex starts it (what
               archex adds beyond that is its own work, the same with either engine)
  scan only    the SCANs of "by hand" alone: SCAN through the daemon over each unpacked folder

and prints the ratios (the goals: in-process / clamdscan+start at most 1.0, daemon / clamdscan at
most 0.8). A warm-up round of every run comes first, uncounted; the rounds then alternate the
order of the runs so that machine load weighs on all alike; the median of each is shown.

Every run gets archives of its own, never seen before (the same shape, other bytes): clamd keeps
a cache of the files it found clean for as long as it runs, so the same archives round after
round would be passed over by the clamdscan loop and the runs through the daemon without being
examined, while archex's own engine starts each run with an empty memory. With "same" as the
last argument every run gets the same archives (the cache's effect, for comparison).
Not a test: run it by hand.
Usage: bench/clamd_bench.py [BUILD_DIR] [N] [ROUNDS] [same]   (default: build 30 3)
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
BODY_SIGNATURES = 300_000


def make_archives(folder, n, seed=3):
    """N archives in folder, replacing what is there; the seed picks their bytes."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rng = random.Random(seed)
    for i in range(n):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("README.TXT", f"archive {i} of set {seed}\r\n" * 40)
            for j in range(8):
                z.writestr(f"DATA{j}.BIN", rng.randbytes(rng.randint(1000, 40000)))
            inner = io.BytesIO()
            with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as zi:
                zi.writestr("in.txt", f"inner {i} of set {seed}\r\n" * 100)
            z.writestr("INNER.ZIP", inner.getvalue())
        with open(os.path.join(folder, f"A{i:05d}.ZIP"), "wb") as f:
            f.write(buf.getvalue())


class Archives:
    """The archives each run works on: fresh ones for every run, or always the same."""

    def __init__(self, root, n, same):
        self.zips = os.path.join(root, "ZIPS")
        self.n = n
        self.same = same
        self.seed = 3
        make_archives(self.zips, n, self.seed)

    def fresh(self):
        """The folder of archives for the next run, none of them unpacked."""
        if self.same:
            for entry in os.listdir(self.zips):
                p = os.path.join(self.zips, entry)
                if os.path.isdir(p):
                    shutil.rmtree(p)
        else:
            self.seed += 1
            make_archives(self.zips, self.n, self.seed)
        return self.zips


def timed(argv, cwd, env):
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def peak_kb(argv, cwd, env):
    """Wall seconds and peak resident memory (KiB) of one run."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return time.monotonic() - start, usage.ru_maxrss


def cpu_seconds(daemon_pid):
    """Processor time so far of every program this script waited for, and of the daemon."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(f"/proc/{daemon_pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return r.ru_utime + r.ru_stime + (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def check_reports(root, names):
    """Every archive got its folder and a finished report: a run cut short proves nothing."""
    for name in names:
        with open(os.path.join(root, "ZIPS", name, "ARX.RPT"), "rb") as f:
            text = f.read()
        if b"Summary: 10 files scanned, 0 infected" not in text:
            raise SystemExit(f"{name}: the report is not the one expected:\n" + text.decode())


def run_archex(build, root, env, names, archives):
    archives.fresh()
    t = timed([os.path.join(build, "archex"), "C:\\ZIPS"], root, env)
    check_reports(root, names)
    return t


def run_by_hand(build, root, env, names, through_interpreter, archives, timed_part="all"):
    """Per archive mkdir, PKUNZIP, SCAN and the marker line; the time of it all, or of the
    SCANs alone (timed_part "scan")."""
    z = os.path.join(build, "zdrive")
    archives.fresh()
    spent = 0.0
    for name in names:
        d = os.path.join(root, "ZIPS", name)
        os.mkdir(d)
        for program, tail in (("PKUNZIP", f"C:\\ZIPS\\{name}"),
                              ("SCAN", "/nomem/a/BELL/REPORT ARX.RPT *.*")):
            if through_interpreter:
                argv = [os.path.join(z, "COMMAND.COM"), f"/C {program} {tail}"]
            else:
                argv = [os.path.join(z, program + ".EXE"), tail]
            start = time.monotonic()
            subprocess.run(argv, cwd=d, env=env, stdout=subprocess.DEVNULL)
            if timed_part == "all" or program == "SCAN":
                spent += time.monotonic() - start
        with open(os.path.join(d, "ARX.RPT"), "ab") as f:
            f.write(b"\r***  " + name.encode() + b"  ***\r\n")
    check_reports(root, names)
    return spent


CLAMDSCAN_LOOP = r"""
cd "$1" || exit 1
for z in *.ZIP; do
  d=${z%.ZIP}
  mkdir "$d" && cd "$d" && unzip -q "../$z" && \
    clamdscan --quiet --no-summary --fdpass -c "$2" --log=ARX.RPT . ; cd ..
done
"""


def run_clamdscan_loop(root, conf, archives):
    zips = archives.fresh()
    start = time.monotonic()
    subprocess.run(["sh", "-c", CLAMDSCAN_LOOP, "sh", zips, conf], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    same = len(sys.argv) > 4 and sys.argv[4] == "same"
    root = tempfile.mkdtemp(prefix="archex-clamd-bench-")
    daemon_proc = None
    try:
        database = os.path.join(root, "db")
        synthetic_database(database, os.path.join(build, "zdrive", "SCANDB"), SIGNATURES,
                           BODY_SIGNATURES)
        archives = Archives(root, n, same)
        names = sorted(e[:-4] for e in os.listdir(os.path.join(root, "ZIPS")))
        daemon_dir = os.path.join(root, "daemon")
        os.makedirs(daemon_dir)
        daemon_proc = Daemon(daemon_dir, database, ("AlertExceedsMax yes", "AlertEncrypted yes"), start_limit_s=300)
        proc, sock, load_s = daemon_proc.proc, daemon_proc.socket, daemon_proc.start_s
        base = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        base.update(ARCHEX_DRIVES=f"C={root}", ARCHEX_SPEAKER="none")
        in_process = dict(base, ARCHEX_CLAMAV_DB=database)
        daemon = dict(base, ARCHEX_CLAMAV_DB="none", ARCHEX_CLAMD=sock)

        # One SCAN over an empty folder: what each archive pays before its first file.
        one = os.path.join(root, "one")
        os.makedirs(one)
        scan = [os.path.join(build, "zdrive", "SCAN.EXE"), "*.*"]
        engine_s, engine_kb = peak_kb(scan, one, dict(in_process, ARCHEX_DRIVES=f"C={one}"))
        client_s, client_kb = peak_kb(scan, one, dict(daemon, ARCHEX_DRIVES=f"C={one}"))
        with open(f"/proc/{proc.pid}/status") as f:
            daemon_kb = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        print(f"{SIGNATURES} generated signatures; clamd ready after {load_s:.2f} s, "
              f"resident {daemon_kb // 1024} MiB")
        print(f"SCAN over an empty folder: engine in the process {engine_s:.2f} s, peak "
              f"{engine_kb // 1024} MiB; through the daemon {client_s:.3f} s, peak "
              f"{client_kb // 1024} MiB")

        conf = daemon_proc.conf
        runs = {"in-process": lambda: run_archex(build, root, in_process, names, archives),
                "daemon": lambda: run_archex(build, root, daemon, names, archives),
                "clamdscan": lambda: run_clamdscan_loop(root, conf, archives),
                "by hand": lambda: run_by_hand(build, root, daemon, names, False, archives),
                "by hand+CMD": lambda: run_by_hand(build, root, daemon, names, True, archives),
                "scan only": lambda: run_by_hand(build, root, daemon, names, False, archives,
                                                 "scan")}
        times = {k: [] for k in runs}
        cpu = {k: [] for k in runs}

        def measure(key, run):
            before = cpu_seconds(proc.pid)
            times[key].append(run())
            cpu[key].append(cpu_seconds(proc.pid) - before)

        for run in runs.values():
            run()  # warm-up, not counted
        order = list(runs)
        for r in range(rounds):
            for key in (order if r % 2 == 0 else order[::-1]):
                measure(key, runs[key])
        # Processor time (the programs' and the daemon's) moves less with the machine's load.
        for title, data in (("wall", times), ("processor", cpu)):
            med = {k: statistics.median(v) for k, v in data.items()}
            print(f"{n} archives ({'the same' if same else 'fresh ones'} for every run), "
                  f"{rounds} rounds, median {title} seconds (every run):")
            for k, v in med.items():
                print(f"  {k:<11} {v:8.2f}   ({', '.join(f'{t:.2f}' for t in data[k])})")
            print(f"  in-process / clamdscan+start: "
                  f"{med['in-process'] / (med['clamdscan'] + load_s):.3f}  (goal: at most 1.0)")
            print(f"  daemon / clamdscan:   {med['daemon'] / med['clamdscan']:.3f}  "
                  "(goal: at most 0.8)")
            print(f"  daemon / by hand:     {med['daemon'] / med['by hand']:.3f}")
            print(f"  daemon / by hand+CMD: {med['daemon'] / med['by hand+CMD']:.3f}")
            print(f"  daemon / scan only:   {med['daemon'] / med['scan only']:.3f}")
    finally:
        if daemon_proc is not None:
            daemon_proc.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
