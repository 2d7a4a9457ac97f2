"""A ClamAV daemon of our own for the tests and benches that scan through one: its settings file,
its start (ready once it answers PING on its Unix socket) and its end; and a signature database of
real size for the benches, the shipped signatures beside synthetic ones that no file matches."""

import os
import random
import shutil
import socket
import subprocess
import time

CLAMD = "/usr/sbin/clamd"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ping(path):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(path)
            s.sendall(b"zPING\0")
            return s.recv(16) == b"PONG\0"
    except OSError:
        return False


class Daemon:
    """A clamd answering on a Unix socket in folder and, with tcp, on a loopback TCP port, over the
    signatures of database. settings: further lines of its settings file. Its output goes to
    folder/clamd.out; start_s is how long it took to answer."""

    def __init__(self, folder, database, settings=(), tcp=False, start_limit_s=60):
        self.folder = folder
        self.socket = os.path.join(folder, "clamd.sock")
        self.port = free_port() if tcp else None
        self.conf = os.path.join(folder, "clamd.conf")
        lines = ["LocalSocket " + self.socket]
        if tcp:
            lines += ["TCPSocket %d" % self.port, "TCPAddr 127.0.0.1"]
        lines += ["DatabaseDirectory " + database, "TemporaryDirectory " + folder,
                  "LogFile " + os.path.join(folder, "clamd.log"), "Foreground yes", *settings]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines + [""]))
        self.log = open(os.path.join(folder, "clamd.out"), "wb")
        start = time.monotonic()
        self.proc = subprocess.Popen([CLAMD, "-c", self.conf], stdout=self.log, stderr=self.log)
        while not ping(self.socket):
            if self.proc.poll() is not None or time.monotonic() - start > start_limit_s:
                self.stop()
                with open(os.path.join(folder, "clamd.out"), "rb") as f:
                    raise RuntimeError("clamd did not start: " + f.read().decode("latin-1"))
            time.sleep(0.05)
        self.start_s = time.monotonic() - start

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.kill()
        self.log.close()


def synthetic_database(folder, shipped, hashes, bodies=0):
    """A database in folder (made here): the files of shipped, hashes MD5 signatures (which make
    loading slow) and bodies body signatures (.ndb patterns, which cost time for every file
    scanned), as a full ClamAV database does."""
    os.makedirs(folder)
    for name in os.listdir(shipped):
        shutil.copy(os.path.join(shipped, name), folder)
    rng = random.Random(7)
    with open(os.path.join(folder, "BENCH.HDB"), "w") as f:
        f.writelines("%032x:%d:Bench.Synthetic.%d\n" % (rng.getrandbits(128), 1000 + i % 5000, i)
                     for i in range(hashes))
    if bodies:
        with open(os.path.join(folder, "BENCH.NDB"), "w") as f:
            f.writelines("Bench.Body.%d:0:*:%032x\n" % (i, rng.getrandbits(128))
                         for i in range(bodies))
