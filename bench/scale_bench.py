#!/usr/bin/env python3
"""archex-batch over many tiny archives in one directory, and how the cost of one archive grows
with their number.

Usage: bench/scale_bench.py [BUILD_DIR] [N ...]     (default: build, 1000 2500 5000 10000)

For each N it writes N archives under long host names (seen under aliases such as LONG~123.ZIP)
and N under 8.3 names, runs archex-batch on each folder with the directory as the argument, no
terminal and ARCHEX_SPEAKER=none, checks that every archive was unpacked into a subdirectory of its
own, and then runs the closing scan command again by hand to tell the scan's share apart. Prints
wall times and milliseconds per archive without the scan: flat as N grows when a run is linear."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def make_archives(folder, n, long_names):
    os.makedirs(folder)
    for i in range(n):
        name = f"long archive name number {i:05d}.zip" if long_names else f"A{i:05d}.ZIP"
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
            z.writestr("WHICH.TXT", name)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(buf.getvalue())


def run(build, root, n, long_names):
    zips = os.path.join(root, "ZIPS")
    make_archives(zips, n, long_names)
    env = dict(os.environ, ARCHEX_DRIVES=f"C={root}", ARCHEX_SPEAKER="none",
               ARCHEX_CLAMAV_DB="none")
    start = time.monotonic()
    subprocess.run([os.path.join(build, "archex-batch"), "C:\\ZIPS"], cwd=root, env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                   start_new_session=True)
    total = time.monotonic() - start
    subdirs = [e for e in os.listdir(zips) if os.path.isdir(os.path.join(zips, e))]
    seen = set()
    for d in subdirs:
        with open(os.path.join(zips, d, "WHICH.TXT")) as f:
            seen.add(f.read())
    if len(subdirs) != n or len(seen) != n:
        sys.exit(f"{n} archives: {len(subdirs)} subdirectories, {len(seen)} archives unpacked")
    # The closing scan once more, by hand, to take its share out of the total.
    z = os.path.join(build, "zdrive")
    start = time.monotonic()
    subprocess.run([os.path.join(z, "COMMAND.COM"),
                    "/C SCAN C:\\ZIPS\\ /SUB /REPORT C:\\SCAN.RPT /RPTCOR /NOMEM"], cwd=root,
                   env=dict(env, ARCHEX_ZDRIVE=z), stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    scan = time.monotonic() - start
    return total, scan


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    counts = [int(a) for a in sys.argv[2:]] or [1000, 2500, 5000, 10000]
    print(f"{'archives':>8} {'names':>6} {'total s':>8} {'scan s':>7} {'ms/archive':>10}")
    for n in counts:
        for long_names in (False, True):
            root = tempfile.mkdtemp(prefix="archex-scale-")
            try:
                total, scan = run(build, root, n, long_names)
                per = 1000 * (total - scan) / n
                print(f"{n:>8} {'long' if long_names else '8.3':>6} {total:>8.2f} {scan:>7.2f} "
                      f"{per:>10.2f}", flush=True)
            finally:
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
