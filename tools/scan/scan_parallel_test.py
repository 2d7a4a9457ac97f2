#!/usr/bin/env python3
"""SCAN.EXE on several workers against SCAN.EXE on one: the console and the report are the same,
byte for byte (but the start time), with the engine in the process and through a real ClamAV
daemon; and over two daemons, one stopped while it holds files and then killed, every file is
examined and the findings are those of a run over one daemon. With the engine in the process the
workers are processes of their own: one killed leaves its files to SCAN, and none outlives SCAN.

As root, SCAN runs as nobody (setpriv), so that a file it may not read stays unreadable.
Usage: scan_parallel_test.py PATH/TO/SCAN.EXE
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clamd_test  # noqa: E402  (the daemon of our own, the test files)
from clamd_test import EICAR, EICAR_SIG, Daemon, zip_of  # noqa: E402
from scan_test import readable_copy  # noqa: E402

SCAN = None
AS_ROOT = os.geteuid() == 0
TAIL = "C:\\TEMP\\ /SUB /REPORT C:\\TEMP\\ARX.RPT /RPTCOR /NOMEM"
WAIT_S = 120
STALL_S = 2


def as_user():
    """The command prefix that runs SCAN as nobody when we are root."""
    if not AS_ROOT:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def open_to_everyone(path):
    os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)


def masked(text):
    """The start time is the one line that may differ between two runs."""
    return re.sub(r"Started: [^\r\n]*", "Started: -", text)


class ParallelTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        os.chmod(self.root, 0o755)
        self.temp = os.path.join(self.root, "TEMP")
        os.makedirs(self.temp)
        open_to_everyone(self.temp)

    def put(self, rel, data):
        path = os.path.join(self.temp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)

    def build_tree(self):
        """A few hundred files over three folders: clean ones, several infected (plain, nested),
        some not fully scanned (over the size limit, encrypted, a link) and one unreadable."""
        for d in range(3):
            for i in range(100):
                data = EICAR if i % 37 == 5 else b"file %d of folder %d\r\n" % (i, d) * (i + 1)
                self.put("D%d/F%03d.TXT" % (d, i), data)
        self.put("D1/nested archive.zip", zip_of([("inner.zip", zip_of([("e.com", EICAR)]))]))
        # Members that are the bytes of files further on: found clean once, for every worker.
        self.put("D0/COPIES.ZIP", zip_of([("F020.TXT", b"file 20 of folder 1\r\n" * 21),
                                          ("F021.TXT", b"file 21 of folder 2\r\n" * 22)]))
        self.put("D1/BIG.BIN", os.urandom(100_000))
        self.put("D2/HASHED.DAT", b"ARCHEX HASH TEST FILE\r\n")
        src = os.path.join(self.root, "s.txt")
        with open(src, "wb") as f:
            f.write(b"secret data")
        subprocess.run(["zip", "-q", "-j", "-P", "pw", os.path.join(self.temp, "D2", "ENC.ZIP"),
                        src], check=True)
        os.chmod(os.path.join(self.temp, "D2", "ENC.ZIP"), 0o644)
        os.remove(src)
        os.symlink("F001.TXT", os.path.join(self.temp, "D0", "LINK.TXT"))
        if AS_ROOT:
            self.put("D0/SECRET.TXT", b"not for nobody")
            os.chmod(os.path.join(self.temp, "D0", "SECRET.TXT"), 0)

    def env(self, threads, clamd=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        env.update(ARCHEX_DRIVES="C=" + self.root, ARCHEX_CLAMAV_DB="none",
                   ARCHEX_SCAN_MAX_FILESIZE="64K", ARCHEX_SCAN_THREADS=str(threads))
        if clamd is not None:
            env["ARCHEX_CLAMD"] = clamd
        return env

    def scan(self, threads, clamd=None):
        p = subprocess.run(as_user() + [SCAN, TAIL], cwd=self.root, env=self.env(threads, clamd),
                           capture_output=True, timeout=WAIT_S)
        with open(os.path.join(self.temp, "ARX.RPT"), "rb") as f:
            report = f.read()
        os.remove(os.path.join(self.temp, "ARX.RPT"))
        return p.returncode, masked(p.stdout.decode("latin-1")), masked(report.decode("latin-1"))

    def check_same_as_one_worker(self, clamd=None):
        self.build_tree()
        one = self.scan(1, clamd)
        eight = self.scan(8, clamd)
        self.assertEqual(eight[0], one[0])
        self.assertEqual(eight[1], one[1])  # the console, progress lines and findings
        self.assertEqual(eight[2], one[2])  # the report
        self.assertEqual(one[0], 1, one[1])
        summary = re.search(r"Summary: (\d+) files scanned, (\d+) infected, (\d+) not fully "
                            r"scanned, (\d+) damaged", one[2])
        self.assertEqual(summary.group(1), "307" if AS_ROOT else "306")
        self.assertEqual(summary.group(2), "11")  # 9 plain, 1 nested, 1 by its hash
        self.assertEqual(summary.group(3), "3")   # too big, encrypted, the link
        self.assertEqual(summary.group(4), "1" if AS_ROOT else "0")
        self.assertIn("NESTED~1.ZIP (nested archive.zip): infected by " + EICAR_SIG, one[2])

    def test_eight_threads_tell_what_one_tells_with_the_engine(self):
        self.check_same_as_one_worker()

    def test_eight_sessions_tell_what_one_tells_through_the_daemon(self):
        daemon = self.daemon()
        self.check_same_as_one_worker(daemon.socket)

    def test_a_bad_thread_count_is_refused_and_nothing_scanned(self):
        self.put("D0/EICAR.COM", EICAR)
        for value in ["0", "1025", "four", "8K"]:
            with self.subTest(value=value):
                env = dict(self.env(1), ARCHEX_SCAN_THREADS=value)
                p = subprocess.run([SCAN, TAIL], cwd=self.root, env=env, capture_output=True,
                                   timeout=WAIT_S)
                self.assertEqual(p.returncode, 2)
                self.assertIn(b"SCAN: setting ARCHEX_SCAN_THREADS is not a number from 1 to 1024; "
                              b"nothing was scanned", p.stdout)
                self.assertNotIn(b"EICAR.COM", p.stdout)

    @staticmethod
    def workers_of(pid):
        """The worker processes SCAN (process pid) has forked."""
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            return []
        found = []
        for child in children:
            try:
                with open("/proc/%d/comm" % child) as f:
                    if f.read().strip() == "SCAN worker":
                        found.append(child)
            except OSError:
                pass
        return found

    @staticmethod
    def ended(pid):
        """Whether the process is gone (a zombie counts: it runs no more)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def start_on_many_files(self, threads):
        """SCAN on 3,000 files over several workers, under way: the process and what it said."""
        for i in range(3000):
            self.put("D0/F%04d.TXT" % i, EICAR if i in (100, 2900) else b"file %d\r\n" % i)
        p = subprocess.Popen(as_user() + [SCAN, TAIL], cwd=self.root, env=self.env(threads),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        progress = b""
        while b"Scanning 300:" not in progress:
            chunk = os.read(p.stdout.fileno(), 4096)
            self.assertTrue(chunk, progress)
            progress += chunk
        return p

    def test_a_worker_killed_in_the_middle_leaves_its_files_to_scan(self):
        p = self.start_on_many_files(4)
        workers = self.workers_of(p.pid)
        self.assertEqual(len(workers), 4)
        os.kill(workers[0], signal.SIGKILL)
        p.stdout.read()
        p.stdout.close()
        self.assertEqual(p.wait(timeout=WAIT_S), 1)
        with open(os.path.join(self.temp, "ARX.RPT"), "rb") as f:
            report = masked(f.read().decode("latin-1"))
        os.remove(os.path.join(self.temp, "ARX.RPT"))
        # What the others and SCAN itself found is what one worker finds, to the summary.
        rc_one, _, report_one = self.scan(1)
        self.assertEqual(rc_one, 1)
        through_summary = r"\r\n\r\n(.*Summary: [^\r]*)"
        self.assertEqual(re.search(through_summary, report, re.S).group(1),
                         re.search(through_summary, report_one, re.S).group(1))
        self.assertIn("Summary: 3000 files scanned, 2 infected,", report)

    def test_no_worker_outlives_scan(self):
        p = self.start_on_many_files(4)
        workers = self.workers_of(p.pid)
        self.assertTrue(workers)
        p.kill()
        p.wait(timeout=WAIT_S)
        p.stdout.close()
        deadline = time.monotonic() + 10
        while not all(self.ended(w) for w in workers):
            self.assertLess(time.monotonic(), deadline, "a worker outlived SCAN")
            time.sleep(0.05)

    def daemon(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        d = Daemon(folder, os.path.join(os.path.dirname(SCAN), "SCANDB"))
        self.addCleanup(d.stop)
        os.chmod(folder, 0o755)
        open_to_everyone(d.socket)
        return d

    def test_a_daemon_killed_while_it_holds_files_leaves_them_to_the_other(self):
        names = ["F%04d.TXT" % i for i in range(800)]
        for i, name in enumerate(names):
            self.put("D0/" + name, EICAR if i in (100, 700) else b"file %d\r\n" % i)
        first, second = self.daemon(), self.daemon()

        # The findings of one daemon, one file after the other.
        rc_one, _, report_one = self.scan(1, second.socket)
        findings_one = report_one.split("\r\n\r\n", 1)[1]

        p = subprocess.Popen(as_user() + [SCAN, TAIL], cwd=self.root,
                             env=self.env(4, first.socket + ";" + second.socket),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        progress = b""
        while b"Scanning 2:" not in progress:  # both daemons answered; files are going out
            chunk = os.read(p.stdout.fileno(), 4096)
            self.assertTrue(chunk, progress)
            progress += chunk
        got = [time.monotonic()]  # when the console last moved on

        def read_on():
            while os.read(p.stdout.fileno(), 65536):
                got[0] = time.monotonic()

        reader = threading.Thread(target=read_on, daemon=True)
        reader.start()
        # Stopped, the daemon takes files and answers none. It holds one once data waits unread
        # in one of its sessions, or once SCAN, which could end in a moment over the other, has
        # not moved on for a while: then it waits for a file the stopped daemon has.
        first.proc.send_signal(signal.SIGSTOP)
        deadline = time.monotonic() + WAIT_S
        while not self.holds_data(first.socket) and time.monotonic() - got[0] < STALL_S:
            self.assertIsNone(p.poll(), "SCAN ended while the daemon was stopped")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        first.kill()
        self.assertEqual(p.wait(timeout=WAIT_S), rc_one)
        reader.join(timeout=WAIT_S)
        p.stdout.close()
        with open(os.path.join(self.temp, "ARX.RPT"), "rb") as f:
            report = masked(f.read().decode("latin-1"))
        header, findings = report.split("\r\n\r\n", 1)
        self.assertEqual(findings, findings_one)
        self.assertIn("Summary: 800 files scanned, 2 infected, 0 not fully scanned", findings)
        self.assertIn("with the ClamAV daemons at unix:%s; unix:%s"
                      % (first.socket, second.socket), header)

    @staticmethod
    def holds_data(socket_path):
        """Whether data waits unread in a session of the daemon listening on socket_path."""
        lines = subprocess.run(["ss", "-xn"], capture_output=True, text=True).stdout.splitlines()
        for line in lines:
            fields = line.split()
            if len(fields) >= 5 and fields[4] == socket_path and fields[1] == "ESTAB" \
                    and int(fields[2]) > 0:
                return True
        return False


if __name__ == "__main__":
    SCAN = os.path.abspath(sys.argv.pop(1))
    clamd_test.SCAN = SCAN
    if AS_ROOT:
        # The runs as nobody need a SCAN and a database nobody may read.
        SCAN = readable_copy(SCAN)
    if not os.access(clamd_test.CLAMD, os.X_OK):
        sys.exit("clamd is not installed: apt-get install clamav-daemon")
    unittest.main()
