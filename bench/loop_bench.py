#!/usr/bin/env python3
"""archex over N small archives against the shell loop a Linux user would write for the same
work: per archive mkdir, Info-ZIP unzip and clamscan with the same signatures, the report kept in
the archive's folder. No terminal (standard streams are not one). A warm-up round of each comes
first and is not counted; then rounds alternate which side goes first. The medians and their
ratio are printed (the goal: at most 0.40 over 200 archives).

Usage: bench/loop_bench.py [--rounds R] [BUILD_DIR] [N ...]     (default: 3 rounds, build, 200)"""

import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

LOOP = r"""
cd "$1" || exit 1
for z in *.ZIP; do
  d=${z%.ZIP}
  mkdir "$d" && cd "$d" && unzip -q "../$z" && \
    clamscan --quiet --no-summary -d "$2" --log=ARX.RPT . ; cd ..
done
"""


def make_archives(folder, n):
    os.makedirs(folder)
    for i in range(n):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for k in range(10):
                z.writestr(f"F{k}.TXT", f"archive {i} file {k}\r\n" * 40)
        with open(os.path.join(folder, f"A{i:05d}.ZIP"), "wb") as f:
            f.write(buf.getvalue())


def timed(argv, **kw):
    start = time.monotonic()
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kw)
    return time.monotonic() - start


def main(argv):
    rounds = 3
    if len(argv) > 2 and argv[1] == "--rounds":
        rounds = int(argv[2])
        argv = [argv[0]] + argv[3:]
    build = os.path.abspath(argv[1] if len(argv) > 1 else "build")
    counts = [int(a) for a in argv[2:]] or [200]
    db = os.path.join(build, "zdrive", "SCANDB")
    for n in counts:
        with tempfile.TemporaryDirectory() as tmp:
            master = os.path.join(tmp, "master")
            make_archives(master, n)
            a_times, l_times = [], []

            def run_archex():
                root = os.path.join(tmp, "a")
                shutil.rmtree(root, ignore_errors=True)
                shutil.copytree(master, os.path.join(root, "ZIPS"))
                env = dict(os.environ, ARCHEX_DRIVES=f"C={root}", ARCHEX_SPEAKER="none",
                           ARCHEX_CLAMAV_DB="none")
                return timed([os.path.join(build, "archex"), "C:\\ZIPS"], cwd=root, env=env)

            def run_loop():
                loop = os.path.join(tmp, "l")
                shutil.rmtree(loop, ignore_errors=True)
                shutil.copytree(master, loop)
                return timed(["sh", "-c", LOOP, "sh", loop, db])

            run_archex(), run_loop()  # warm-up: caches and page cache, not counted
            for r in range(rounds):
                if r % 2 == 0:
                    a_times.append(run_archex())
                    l_times.append(run_loop())
                else:
                    l_times.append(run_loop())
                    a_times.append(run_archex())
            a, l = statistics.median(a_times), statistics.median(l_times)
            print(f"{n:6d} archives: archex {a:7.2f} s  loop {l:7.2f} s  ratio {a / l:.2f}  "
                  f"({a / n * 1000:.1f} vs {l / n * 1000:.1f} ms per archive)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
