#!/usr/bin/env python3
"""SCAN.EXE within a run (a private run folder and a lifeline, as archex lends them): the first
start hands its engine over, the later ones are served by it with the same report; an engine that
is killed between starts or in the middle of one is replaced by SCAN's own, with the same report
again; a database changed during the run is loaded anew and named; the engine answers nobody
but its user; and it ends with the run.
Usage: resident_engine_test.py PATH/TO/SCAN.EXE
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from clamd_test import EICAR, zip_of  # noqa: E402
from engine_processes import live_engines  # noqa: E402

SCAN = None
TAIL = "C:\\TEMP\\ /SUB /REPORT C:\\ARX.RPT"


def sanitized():
    """Whether SCAN comes from a build with the sanitizers."""
    try:
        with open(os.path.join(os.path.dirname(os.path.dirname(SCAN)), "CMakeCache.txt")) as f:
            return "ARCHEX_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def masked(report):
    return re.sub(rb"Started: [^\r]*", b"Started: -", report)


class ResidentEngineTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root, True)
        self.temp = os.path.join(self.root, "TEMP")
        for d in range(2):
            os.makedirs(os.path.join(self.temp, "D%d" % d))
            for i in range(300):
                self.put("D%d/F%03d.TXT" % (d, i), EICAR if i == 123 else b"file %d\r\n" % i)
        self.put("D1/NEST.ZIP", zip_of([("in.zip", zip_of([("e.com", EICAR)]))]))
        # A copy of drive Z:'s database that the test may change.
        self.zdrive = os.path.join(self.root, "Z")
        os.makedirs(self.zdrive)
        shutil.copy(SCAN, self.zdrive)
        shutil.copytree(os.path.join(os.path.dirname(SCAN), "SCANDB"),
                        os.path.join(self.zdrive, "SCANDB"))
        self.run_folder = os.path.join(self.root, "run")
        os.mkdir(self.run_folder, 0o700)
        self.lifeline, self.keep = os.pipe()
        self.addCleanup(self.end_run)

    def end_run(self):
        for fd in (self.lifeline, self.keep):
            try:
                os.close(fd)
            except OSError:
                pass
        deadline = time.monotonic() + 5
        while self.engines() and time.monotonic() < deadline:
            time.sleep(0.02)

    def put(self, rel, data):
        with open(os.path.join(self.temp, rel), "wb") as f:
            f.write(data)

    def env(self, in_run=True):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        env.update(ARCHEX_DRIVES="C=" + self.root, ARCHEX_CLAMAV_DB="none",
                   ARCHEX_SCAN_THREADS="4")
        if in_run:
            env.update(ARCHEX_RUN_FOLDER=self.run_folder, ARCHEX_RUN_LIFELINE=str(self.lifeline))
        return env

    def engines(self):
        """The engines of this test's run that still run."""
        mark = ("ARCHEX_RUN_FOLDER=" + self.run_folder).encode()
        return live_engines(lambda env: mark in env)

    def one_engine(self):
        """The run's one engine, once the process handed over has taken its name."""
        deadline = time.monotonic() + 10
        while not self.engines() and time.monotonic() < deadline:
            time.sleep(0.01)
        [engine] = self.engines()
        return engine

    def scan(self, in_run=True, limit_kib=None, threads=None, **popen):
        scan = [os.path.join(self.zdrive, "SCAN.EXE"), TAIL]
        if limit_kib is not None:
            scan = ["prlimit", "--as=%d" % (limit_kib * 1024), "--"] + scan
        env = self.env(in_run)
        if threads is not None:
            env["ARCHEX_SCAN_THREADS"] = str(threads)
        p = subprocess.Popen(scan, cwd=self.root, env=env,
                             pass_fds=[self.lifeline] if in_run else [], stdout=subprocess.PIPE,
                             **popen)
        return p

    def finished(self, p):
        out = p.communicate(timeout=120)[0]
        with open(os.path.join(self.root, "ARX.RPT"), "rb") as f:
            report = masked(f.read())
        os.remove(os.path.join(self.root, "ARX.RPT"))
        return p.returncode, out, report

    def test_served_replaced_and_ended_with_the_same_report(self):
        alone = self.finished(self.scan(in_run=False))
        self.assertEqual(alone[0], 1)
        first = self.finished(self.scan())
        self.assertIn(b"loading signatures", first[1])
        engine = self.one_engine()
        served = self.finished(self.scan())
        self.assertIn(b"using the signatures loaded for the run", served[1])
        for got in (first, served):
            self.assertEqual(got[0], alone[0])
            self.assertEqual(got[2], alone[2])

        # Killed between two starts: the next start loads its own and hands it over again.
        os.kill(engine, signal.SIGKILL)
        again = self.finished(self.scan())
        self.assertIn(b"loading signatures", again[1])
        self.assertEqual(again[2], alone[2])
        engine = self.one_engine()

        # Killed in the middle of a start: the files left are examined by SCAN's own engine.
        p = self.scan()
        seen = b""
        while b"Scanning 200:" not in seen:
            chunk = os.read(p.stdout.fileno(), 4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        os.kill(engine, signal.SIGKILL)
        rest = p.stdout.read()
        p.stdout.close()
        p.wait(timeout=120)
        with open(os.path.join(self.root, "ARX.RPT"), "rb") as f:
            self.assertEqual(masked(f.read()), alone[2], seen + rest)
        self.assertEqual(p.returncode, alone[0])

        # The run ends: so does its engine.
        self.finished(self.scan())
        self.one_engine()
        os.close(self.keep)
        deadline = time.monotonic() + 5
        while self.engines() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.engines(), [])
        self.assertFalse(os.path.exists(os.path.join(self.run_folder, "engine.sock")))

    def test_a_database_changed_during_the_run_is_loaded_anew_and_named(self):
        first = self.finished(self.scan())
        with open(os.path.join(self.zdrive, "SCANDB", "ARX2.NDB"), "w") as f:
            f.write("Archex.Test.Added:0:*:66696c652031320d0a\n")  # "file 12\r\n"
        changed = self.finished(self.scan())
        self.assertIn(b"Signatures: 4", changed[2])
        self.assertIn(b"Archex.Test.Added", changed[2])
        alone = self.finished(self.scan(in_run=False))
        self.assertEqual(changed[2], alone[2])
        self.assertNotEqual(changed[2], first[2])

    def test_an_engine_under_a_memory_limit_serves_on_the_threads_that_fit(self):
        """The run's engine keeps the address-space limit of the SCAN that loaded it, and later
        starts ask it from 15 threads at once: it serves them all on the threads that fit and
        goes on, and every report reads as SCAN's own alone."""
        if sanitized():
            self.skipTest("a sanitizer build reserves terabytes of address space for its shadow")
        alone = self.finished(self.scan(in_run=False, threads=15))
        self.finished(self.scan(limit_kib=150_000, threads=1))
        engine = self.one_engine()
        for _ in range(3):
            served = self.finished(self.scan(threads=15))
            self.assertIn(b"using the signatures loaded for the run", served[1])
            self.assertEqual(served[0], alone[0])
            self.assertEqual(served[2], alone[2])
        self.assertEqual(self.engines(), [engine])

    @unittest.skipUnless(os.geteuid() == 0, "needs a second user to ask the engine")
    def test_nobody_else_is_served(self):
        self.finished(self.scan())
        self.one_engine()
        # Another user who reached the socket (the folder opened up for the test) is refused,
        # and SCAN then loads an engine of its own.
        os.chmod(self.root, 0o755)
        os.chmod(self.run_folder, 0o755)
        sock = os.path.join(self.run_folder, "engine.sock")
        os.chmod(sock, 0o777)
        probe = ("import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
                 "body=b''.join(len(x).to_bytes(4,'little')+x for x in "
                 "[b'hello',b'archex-engine 1',b'x',b'0'])\n"
                 "try:\n  s.sendall(len(body).to_bytes(4,'little')+body)\n"
                 "  print(repr(s.recv(100)) if s.recv(100, socket.MSG_PEEK) else 'closed')\n"
                 "except (ConnectionResetError, BrokenPipeError):\n  print('closed')\n")
        p = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            sys.executable, "-c", probe, sock], capture_output=True, timeout=60)
        self.assertEqual(p.stdout.strip(), b"closed", p.stderr)  # without a word


if __name__ == "__main__":
    SCAN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
