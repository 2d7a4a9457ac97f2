#!/usr/bin/env python3
"""archex over N small archives against a shell loop doing the same unzip-and-scan work with the
same tools (mkdir, PKUNZIP, SCAN, the marker line), and the per-archive cost as N grows.

Usage: bench/archex_bench.py [BUILD_DIR] [N ...]     (default: build, 20 200 2000)
Prints wall times, the ratio archex / loop, and milliseconds per archive."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def make_archives(folder, n):
    os.makedirs(folder)
    for i in range(n):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("README.TXT", f"archive {i}\r\n" * 40)
            z.writestr("DATA.BIN", bytes(range(256)) * 8)
        with open(os.path.join(folder, f"A{i:05d}.ZIP"), "wb") as f:
            f.write(buf.getvalue())


def run_archex(build, root):
    env = dict(os.environ, ARCHEX_DRIVES=f"C={root}", ARCHEX_SPEAKER="none")
    start = time.monotonic()
    subprocess.run([os.path.join(build, "archex"), "C:\\ZIPS"], cwd=root, env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start


def run_loop(build, root, names, through_interpreter):
    """The same work by hand; with through_interpreter each tool is started by COMMAND.COM /C, as
    archex starts it, otherwise directly."""
    z = os.path.join(build, "zdrive")
    env = dict(os.environ, ARCHEX_DRIVES=f"C={root}", ARCHEX_ZDRIVE=z)

    def tool(d, program, tail):
        if through_interpreter:
            argv = [os.path.join(z, "COMMAND.COM"), f"/C {program} {tail}"]
        else:
            argv = [os.path.join(z, program + ".EXE"), tail]
        subprocess.run(argv, cwd=d, env=env, stdout=subprocess.DEVNULL)

    start = time.monotonic()
    for name in names:
        d = os.path.join(root, "ZIPS", name)
        os.mkdir(d)
        tool(d, "PKUNZIP", f"C:\\ZIPS\\{name}")
        tool(d, "SCAN", "/nomem/a/BELL/REPORT ARX.RPT *.*")
        with open(os.path.join(d, "ARX.RPT"), "ab") as f:
            f.write(b"\r***  " + name.encode() + b"  ***\r\n")
    return time.monotonic() - start


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    counts = [int(a) for a in sys.argv[2:]] or [20, 200, 2000]
    print(f"{'archives':>8} {'archex s':>9} {'loop s':>8} {'ratio':>6} {'loop+COMMAND s':>14} "
          f"{'ratio':>6} {'ms/archive':>10}")
    for n in counts:
        root = tempfile.mkdtemp(prefix="archex-bench-")
        try:
            make_archives(os.path.join(root, "ZIPS"), n)
            t_archex = run_archex(build, root)
            times = []
            for through in (False, True):
                for entry in os.listdir(os.path.join(root, "ZIPS")):
                    p = os.path.join(root, "ZIPS", entry)
                    if os.path.isdir(p):
                        shutil.rmtree(p)
                names = sorted(e[:-4] for e in os.listdir(os.path.join(root, "ZIPS")))
                times.append(run_loop(build, root, names, through))
            print(f"{n:>8} {t_archex:>9.2f} {times[0]:>8.2f} {t_archex / times[0]:>6.3f} "
                  f"{times[1]:>14.2f} {t_archex / times[1]:>6.3f} {1000 * t_archex / n:>10.2f}")
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
