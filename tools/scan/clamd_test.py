#!/usr/bin/env python3
"""End-to-end checks of SCAN.EXE through a real ClamAV daemon (Debian's clamd).

The test starts clamd itself, on a Unix socket and a loopback TCP port in a temporary folder, with
the signature database of drive Z:, and stops it at the end whatever happened. The same files are
scanned by the engine in the process and through the daemon: the findings must be the same.
Usage: clamd_test.py PATH/TO/SCAN.EXE
"""

import fcntl
import itertools
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import clamd_daemon  # noqa: E402
from clamd_daemon import CLAMD, free_port  # noqa: E402
from zipmethods.sample_data import EICAR  # noqa: E402
from zipmethods import zipbuild  # noqa: E402
from scan_test import (NESTED_NAMES, layer_findings_hold, layers, nested_name_archives,  # noqa: E402
                       nested_name_line, record_line, shrink_literals)

SCAN = None
EICAR_SIG = "Archex.Test.EICAR.UNOFFICIAL"
START_LIMIT_S = 60  # clamd loads three signatures in well under a second
# The daemon's limits; the in-process engine is given the same file size limit.
STREAM_MAX = 1 << 20
MAX_FILESIZE = 64 * 1024


zip_of = zipbuild.zipfile_bytes


class Daemon(clamd_daemon.Daemon):
    """A clamd of our own, answering on a Unix socket and a loopback TCP port, with the limits
    the tests count on; alerts: whether it reports what it could not examine."""

    def __init__(self, folder, database, alerts=True):
        yes = "yes" if alerts else "no"
        super().__init__(folder, database, ["StreamMaxLength %d" % STREAM_MAX,
                                            "MaxFileSize %d" % MAX_FILESIZE,
                                            "AlertExceedsMax " + yes, "AlertEncrypted " + yes],
                         tcp=True, start_limit_s=START_LIMIT_S)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_command(conn):
    data = b""
    while not data.endswith(b"\0"):
        data += read_exact(conn, 1)
    return data[:-1]


def read_stream(conn):
    data = b""
    while (n := int.from_bytes(read_exact(conn, 4), "big")) != 0:
        data += read_exact(conn, n)
    return data


class SessionEndingDaemon(threading.Thread):
    """Speaks clamd's protocol, with one thread to scan with, and ends the first session after
    the file that holds b"first", as clamd does with a session that sat idle too long. Keeps the
    files it was sent in
    streams."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(4)
        self.listener.settimeout(60)
        self.streams = []
        self.start()

    def run(self):
        try:
            with self.listener.accept()[0] as conn:
                assert read_command(conn) == b"zIDSESSION"
                assert read_command(conn) == b"zVERSION"
                conn.sendall(b"1: ClamAV 0.0-session-ending\0")
                assert read_command(conn) == b"zSTATS"
                conn.sendall(b"2: POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live 1  idle 0 max 1 "
                             b"idle-timeout 30\nQUEUE: 0 items\n\nEND\0")
                # SCAN's questions at the start of the session are answered OK as well, but for
                # the EICAR test file; the session ends after the first file's.
                for i in itertools.count(3):
                    assert read_command(conn) == b"zINSTREAM"
                    data = read_stream(conn)
                    if data == EICAR:
                        conn.sendall(b"%d: stream: Eicar-Test-Signature FOUND\0" % i)
                    else:
                        conn.sendall(b"%d: stream: OK\0" % i)
                    if data == b"first":
                        self.streams.append(data)
                        break
            with self.listener.accept()[0] as conn:
                assert read_command(conn) == b"zIDSESSION"
                for i in itertools.count(1):
                    if read_command(conn) != b"zINSTREAM":
                        break
                    self.streams.append(read_stream(conn))
                    conn.sendall(b"%d: stream: Session.Test FOUND\0" % i)
        except (OSError, EOFError, AssertionError):
            pass
        finally:
            self.listener.close()


class LyingDaemon(threading.Thread):
    """Speaks clamd's protocol on a Unix socket, with sessions side by side, and answers OK for
    every stream, the EICAR test file included. Keeps the streams it was sent in streams."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        self.listener.listen(16)
        self.streams = []
        self.lock = threading.Lock()
        self.start()

    def run(self):
        while True:
            try:
                conn = self.listener.accept()[0]
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        replies = {b"zVERSION": b"ClamAV 0.0/1/lying",
                   b"zSTATS": b"POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live 1  idle 0 max 2 "
                              b"idle-timeout 30\nQUEUE: 0 items\n\nEND",
                   b"zPING": b"PONG"}
        try:
            with conn:
                for i in itertools.count(0):
                    command = read_command(conn)
                    if command == b"zIDSESSION":
                        continue
                    if command == b"zINSTREAM":
                        data = read_stream(conn)
                        with self.lock:
                            self.streams.append(data)
                        conn.sendall(b"%d: stream: OK\0" % i)
                    elif command in replies:
                        conn.sendall(b"%d: %s\0" % (i, replies[command]))
                    else:
                        return
        except (OSError, EOFError):
            pass

    def stop(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        os.remove(self.path)


class ClamdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon_dir = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.daemon_dir)
        cls.database = os.path.join(os.path.dirname(SCAN), "SCANDB")
        cls.daemon = Daemon(cls.daemon_dir, cls.database)
        cls.addClassCleanup(cls.daemon.stop)

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.foo = os.path.join(self.root, "TEMP", "FOO")
        os.makedirs(self.foo)

    def put(self, name, data):
        with open(os.path.join(self.foo, name), "wb") as f:
            f.write(data)

    def env(self, clamd):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        env.update(ARCHEX_DRIVES="C=" + self.root, ARCHEX_CLAMAV_DB="none")
        if clamd is not None:
            env["ARCHEX_CLAMD"] = clamd
        return env

    def scan(self, clamd, tail="/NOMEM/A/REPORT ARX.RPT *.*", env=None):
        full_env = self.env(clamd)
        full_env["LC_ALL"] = "C.UTF-8"
        full_env.update(env or {})
        p = subprocess.run([SCAN, tail], cwd=self.foo, env=full_env, capture_output=True,
                           timeout=120)
        out = p.stdout.decode("utf-8", "surrogateescape")
        # Lines end in CR LF, as DOS programs end them, also in a pipe.
        self.assertNotRegex(out, "(?<!\r)\n")
        return p.returncode, out.replace("\r\n", "\n")

    def report(self):
        rpt = os.path.join(self.foo, "ARX.RPT")
        if not os.path.exists(rpt):
            rpt = os.path.join(self.root, "ARX.RPT")
        with open(rpt, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")[:-1]

    def findings(self):
        """The report after its header: one line per finding, an empty line, the summary (what
        follows the summary, the notices, left out)."""
        lines = self.report()
        end = next(i for i, l in enumerate(lines) if l.startswith("Summary: "))
        return lines[lines.index("") + 1:end + 1]

    def test_findings_are_those_of_the_engine_in_the_process(self):
        self.put("ARX.RPT", b"an old report with " + EICAR)
        self.put("CLEAN.TXT", b"nothing here\r\n")
        self.put("EICAR.COM", EICAR)
        self.put("HASHED.DAT", b"ARCHEX HASH TEST FILE\r\n")
        self.put("nested archive.zip", zip_of([("inner.zip", zip_of([("deep/e.com", EICAR)]))]))
        self.put("DATA.ZIP", zip_of([("a.txt", b"a" * 1000), ("b/c.txt", b"c")]))
        self.put("BIG.BIN", os.urandom(MAX_FILESIZE + 1000))
        src = os.path.join(self.root, "s.txt")
        with open(src, "wb") as f:
            f.write(b"secret data")
        subprocess.run(["zip", "-q", "-j", "-P", "pw", os.path.join(self.foo, "ENC.ZIP"), src],
                       check=True)
        old_report = os.path.join(self.root, "old.rpt")
        shutil.copy(os.path.join(self.foo, "ARX.RPT"), old_report)

        rc_engine, out_engine = self.scan(None, env={"ARCHEX_SCAN_MAX_FILESIZE": "64K"})
        engine = self.findings()
        shutil.copy(old_report, os.path.join(self.foo, "ARX.RPT"))
        # The engine's limit settings do not reach the daemon; its own limit is the same here.
        rc_daemon, out_daemon = self.scan(self.daemon.socket,
                                          env={"ARCHEX_SCAN_MAX_FILESIZE": "64K"})
        daemon = self.findings()

        self.assertEqual(daemon, engine)
        self.assertEqual((rc_daemon, rc_engine), (1, 1), out_daemon)
        self.assertEqual(daemon[-1], "Summary: 8 files scanned, 4 infected, 2 not fully scanned, "
                                     "0 damaged or unreadable.")
        self.assertIn("C:\\TEMP\\FOO\\NESTED~1.ZIP (nested archive.zip): infected by " + EICAR_SIG,
                      daemon)
        self.assertRegex("\n".join(daemon), r"BIG.BIN: not fully scanned: larger than the scan "
                                             r"size limit \(Heuristics.Limits.Exceeded")
        self.assertRegex("\n".join(daemon), r"ENC.ZIP: not fully scanned: encrypted")
        lines = self.report()
        header = lines[:lines.index("")]
        self.assertEqual(header[0], "ARCHEX SCAN 1.0 with the ClamAV daemon at unix:"
                         + self.daemon.socket)
        self.assertRegex(header[1], r"^Daemon: ClamAV \d+\.\d+")
        self.assertIn("Limits: the daemon's own (ARCHEX_SCAN_MAX_* settings do not reach it)",
                      header)
        self.assertEqual(header[-2], "Command: SCAN /NOMEM/A/REPORT ARX.RPT *.*")
        self.assertRegex(header[-1], r"^Started: ")
        # The console tells the same findings as with the engine in the process.
        def console_findings(out):
            return [l for l in out.splitlines() if l.startswith("C:\\") or l.startswith("Summary")]
        self.assertEqual(console_findings(out_daemon), console_findings(out_engine))

    def test_the_daemons_alert_settings_are_found_out_and_what_they_cannot_vouch_for_said(self):
        src = os.path.join(self.root, "s.txt")
        with open(src, "wb") as f:
            f.write(b"secret data")
        subprocess.run(["zip", "-q", "-j", "-P", "pw", os.path.join(self.foo, "ENC.ZIP"), src],
                       check=True)
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        silent = Daemon(folder, self.database, alerts=False)
        self.addCleanup(silent.stop)
        # One row a daemon: the header lines and notices it gets, and what the encrypted ZIP reads.
        on = ["Daemon check: it detects the EICAR test file (%s)" % EICAR_SIG,
              "Daemon check: it alerts on encrypted archives (AlertEncrypted)",
              "Daemon check: it alerts when it stops at a limit (AlertExceedsMax)"]
        off = ["The ClamAV daemon does not alert on encrypted archives (AlertEncrypted is off): "
               "SCAN names the encrypted entries of ZIPs itself; for other archives its answer of "
               "OK cannot vouch that nothing was encrypted.",
               "The ClamAV daemon does not alert when it stops at a limit (AlertExceedsMax is off):"
               " its answer of OK cannot vouch that a file was examined in full."]
        rows = [
            (self.daemon.socket, on, [], r"ENC.ZIP: not fully scanned: encrypted content"),
            (silent.socket, on[:1], off,
             r"ENC.ZIP: not fully scanned: a file inside, s.txt, is encrypted"),
        ]
        for sock, checks, notices, finding in rows:
            with self.subTest(daemon=sock):
                rc, out = self.scan(sock, env={"ARCHEX_RESULT_FILE": self.root + "/r.jsonl"})
                self.assertEqual(rc, 2, out)
                lines = self.report()
                header = lines[:lines.index("")]
                for line in checks + notices:
                    self.assertIn(line, header)
                    self.assertIn(line + "\n", out)
                for line in on[1:]:
                    self.assertEqual(line in header, line in checks)
                # Said again after the summary, and in the result file.
                after = lines[[l.startswith("Summary: ") for l in lines].index(True) + 1:]
                self.assertEqual(after[-len(notices) or len(after):], notices)
                self.assertRegex(self.findings()[0], finding)
                with open(self.root + "/r.jsonl") as f:
                    obj = json.loads(f.read().splitlines()[-1])
                for line in notices:
                    self.assertIn(line, obj["caveats"])

    def test_what_the_daemon_cannot_read_inside_archives_is_examined_or_named(self):
        # One row a kind, with the daemon's own MaxFileSize of 64K.
        def zeros_then_eicar(size):
            data = bytes(size - len(EICAR)) + EICAR
            return zip_of([("big.bin", data)])
        shrunk = zipbuild.build_zip([zipbuild.Entry(b"E.COM", 1, shrink_literals(EICAR), EICAR)])
        rows = [
            ("UNDER.ZIP", zeros_then_eicar(MAX_FILESIZE // 2), "infected by " + EICAR_SIG),
            # Decoded by SCAN and sent on its own: over the daemon's limit, which it names.
            ("OVER.ZIP", zeros_then_eicar(MAX_FILESIZE * 2),
             "not fully scanned: a file inside, big.bin, larger than the scan size limit"),
            ("SHRUNK.ZIP", zip_of([("in.zip", shrunk)]), "infected by " + EICAR_SIG),
        ]
        for name, data, _ in rows:
            self.put(name, data)
        with open(os.path.join(self.foo, ".PKUNZIP.REC"), "w") as f:
            f.write(record_line("begin", "C:\\TEMP\\FOO.ZIP", "/h/FOO.ZIP") +
                    record_line("problem", "not-unpacked", "entry", "X.COM", "", "encrypted") +
                    record_line("end", "3"))
        rows.append(("FOO.ZIP entry X.COM", None, "not fully scanned: not unpacked (encrypted)"))
        rc, out = self.scan(self.daemon.socket)
        self.assertEqual(rc, 1, out)
        found = self.findings()
        for name, _, text in rows:
            with self.subTest(kind=name):
                self.assertTrue(any(l.startswith("C:\\TEMP\\%s: %s" % (name, text)) or
                                    l.startswith("C:\\TEMP\\FOO\\%s: %s" % (name, text))
                                    for l in found), found)
        self.assertEqual(found[-1], "Summary: 3 files scanned, 2 infected, 2 not fully scanned, "
                                    "0 damaged or unreadable.")

    def test_every_layer_is_examined_as_with_the_engine_in_the_process(self):
        # The daemon opens the wrappers but calls nothing back: SCAN opens them itself to reach
        # the ZIPs and compressed files inside (scripts/make_layers_corpus.py).
        layers.build(self.foo)
        rc, out = self.scan(self.daemon.socket)
        self.assertEqual(rc, 1, out)
        found = self.findings()
        layer_findings_hold(self, found[:-2])
        os.remove(os.path.join(self.foo, "ARX.RPT"))
        rc_engine, out_engine = self.scan(None)
        self.assertEqual((rc, found), (rc_engine, self.findings()), out_engine)

    def test_names_inside_nested_zips_read_as_with_the_engine_in_the_process(self):
        # The daemon passes no names back: SCAN's own look names the entries, at every depth.
        nested_name_archives(self.foo)
        rc, out = self.scan(self.daemon.socket)
        found = self.findings()
        for row in NESTED_NAMES:
            self.assertIn(nested_name_line(row[0], row[5].decode("latin-1")), found)
        os.remove(os.path.join(self.foo, "ARX.RPT"))
        rc_engine, out_engine = self.scan(None)
        self.assertEqual((rc, found), (rc_engine, self.findings()), out_engine)

    def test_every_address_form_and_files_over_the_daemons_stream_limit(self):
        self.put("HUGE.BIN", b"h" * (2 * STREAM_MAX))
        self.put("ZEICAR.COM", EICAR)  # after the daemon ended the session on the huge file
        port = self.daemon.port
        for setting in [self.daemon.socket, "unix:" + self.daemon.socket,
                        "tcp:127.0.0.1:%d" % port, "127.0.0.1:%d" % port, "localhost:%d" % port]:
            with self.subTest(setting=setting):
                if os.path.exists(os.path.join(self.root, "ARX.RPT")):
                    os.remove(os.path.join(self.root, "ARX.RPT"))  # else examined as a file
                rc, out = self.scan(setting, tail="/REPORT C:\\ARX.RPT *.*")
                self.assertEqual(rc, 1, out)
                self.assertEqual(self.findings(), [
                    "C:\\TEMP\\FOO\\HUGE.BIN: not fully scanned: larger than the daemon accepts "
                    "(its StreamMaxLength)",
                    "C:\\TEMP\\FOO\\ZEICAR.COM: infected by " + EICAR_SIG,
                    "",
                    "Summary: 2 files scanned, 1 infected, 1 not fully scanned, "
                    "0 damaged or unreadable."])

    def test_a_daemon_out_of_reach_is_said_once_and_nothing_is_clean(self):
        self.put("EICAR.COM", EICAR)
        self.put("CLEAN.TXT", b"clean")
        missing = os.path.join(self.root, "no.sock")
        cases = [
            (missing, "unix:" + missing, "No such file or directory"),
            ("tcp:127.0.0.1:%d" % free_port(), "tcp:127.0.0.1:", "Connection refused"),
        ]
        for setting, shown, reason in cases:
            with self.subTest(setting=setting):
                rc, out = self.scan(setting)
                self.assertEqual(rc, 2, out)
                line = self.report()[-2]
                self.assertRegex(line, r"^SCAN: the ClamAV daemon at %s.* cannot be reached: %s; "
                                       r"nothing was scanned$" % (shown, reason))
                self.assertEqual(self.report()[-1], "")
                self.assertEqual(out.count("cannot be reached"), 1, out)
                self.assertNotIn("Summary", out)
        rc, out = self.scan("scanhost")
        self.assertEqual(rc, 2, out)
        self.assertIn("SCAN: ARCHEX_CLAMD: not a socket path, tcp:host:port or host:port", out)

    def test_a_session_the_daemon_ended_is_opened_again_and_the_file_sent_whole(self):
        self.put("A.TXT", b"first")
        second = os.urandom(300_000)  # more than one chunk: the resent stream starts at byte 0
        self.put("B.BIN", second)
        fake = SessionEndingDaemon(os.path.join(self.root, "fake.sock"))
        rc, out = self.scan(os.path.join(self.root, "fake.sock"))
        fake.join(timeout=60)
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.findings()[0], "C:\\TEMP\\FOO\\B.BIN: infected by Session.Test")
        self.assertEqual(fake.streams[0], b"first")
        self.assertEqual(fake.streams[-1], second)
        self.assertIn("Daemon check: it detects the EICAR test file (Eicar-Test-Signature)",
                      self.report()[:self.report().index("")])

    def test_a_daemon_that_does_not_detect_eicar_vouches_for_nothing(self):
        """A daemon of the test's own answers OK for everything: it is left out for another
        daemon of the list, or for the engine in the process; where neither is left, nothing it
        answers OK for reads clean, in the report and the result file."""
        self.put("CLEAN.TXT", b"nothing here\r\n")
        self.put("EICAR.COM", EICAR)
        self.put("DATA.ZIP", zip_of([("inner/e.com", EICAR)]))
        unvouched = "not fully scanned: the ClamAV daemon answered OK, but it does not detect " \
                    "the EICAR test file"
        liar_at = os.path.join(self.root, "liar.sock")
        left_out = ("Daemon left out: the ClamAV daemon at unix:%s does not detect the EICAR test "
                    "file: its answers cannot vouch for anything" % liar_at)
        no_db = os.path.join(self.root, "nodb")
        os.makedirs(no_db)
        infected = ["C:\\TEMP\\FOO\\DATA.ZIP: infected by " + EICAR_SIG,
                    "C:\\TEMP\\FOO\\EICAR.COM: infected by " + EICAR_SIG, "",
                    "Summary: 3 files scanned, 2 infected, 0 not fully scanned, "
                    "0 damaged or unreadable."]
        rows = [  # ARCHEX_CLAMD (the liar's place marked), ARCHEX_CLAMAV_DB, header lines, findings,
                  # exit code, verdict
            ("LIAR", "none", [left_out, "SCAN examines the files with the engine in this process "
                              "instead"], infected, 1, "infected"),
            ("LIAR;" + self.daemon.socket, "none", [left_out], infected, 1, "infected"),
            ("LIAR", no_db, ["The ClamAV daemon does not detect the EICAR test file, and the "
                             "engine in this process cannot be used (ARCHEX_CLAMAV_DB: no ClamAV "
                             "database in %s): its answers cannot vouch for anything, and no file "
                             "it answers OK for is reported clean." % no_db],
             ["C:\\TEMP\\FOO\\%s: %s" % (n, unvouched)
              for n in ("CLEAN.TXT", "DATA.ZIP", "EICAR.COM")] +
             ["", "Summary: 3 files scanned, 0 infected, 3 not fully scanned, 0 damaged or "
                  "unreadable."], 2, "not fully examined"),
        ]
        result = os.path.join(self.root, "r.jsonl")
        for clamd, db, header_lines, findings, code, verdict in rows:
            with self.subTest(clamd=clamd, db=db):
                if os.path.exists(os.path.join(self.foo, "ARX.RPT")):
                    os.remove(os.path.join(self.foo, "ARX.RPT"))  # else examined as a file
                liar = LyingDaemon(liar_at)
                try:
                    rc, out = self.scan(clamd.replace("LIAR", liar_at),
                                        env={"ARCHEX_CLAMAV_DB": db, "ARCHEX_RESULT_FILE": result})
                finally:
                    liar.stop()
                self.assertEqual(rc, code, out)
                lines = self.report()
                header = lines[:lines.index("")]
                for line in header_lines:
                    self.assertIn(line, header)
                self.assertEqual(self.findings(), findings)
                with open(result) as f:
                    [obj] = [json.loads(line) for line in f]
                os.remove(result)
                self.assertEqual(obj["verdict"], verdict)
                if code == 2:
                    self.assertEqual(len(obj["not_fully_scanned"]), 3)
                    self.assertIn(header_lines[0], obj["caveats"])
                    self.assertEqual(lines[-1], header_lines[0])  # said again at the end
                else:
                    # Left out: the liar was asked the EICAR test file alone, and got no file.
                    self.assertEqual(liar.streams, [EICAR])

    def test_a_daemon_killed_mid_run_leaves_every_later_file_not_scanned(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        daemon = Daemon(folder, self.database)
        self.addCleanup(daemon.stop)
        names = ["F%04d.TXT" % i for i in range(600)] + ["ZZ.COM"]
        for i, name in enumerate(names[:-1]):
            self.put(name, b"file %d\r\n" % i)
        self.put("ZZ.COM", EICAR)
        # SCAN's console goes into a pipe of one page, read up to the second progress line and then
        # left alone until the daemon is dead: SCAN is held after a few hundred files at most.
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
        # One session: the files are sent one after the other.
        env = dict(self.env(daemon.socket), ARCHEX_SCAN_THREADS="1")
        p = subprocess.Popen([SCAN, "/REPORT ARX.RPT *.*"], cwd=self.foo, env=env, stdout=write_end,
                             stderr=subprocess.DEVNULL)
        os.close(write_end)
        out = b""
        while b"Scanning 2:" not in out:  # the first file is examined by then
            chunk = os.read(read_end, 65536)
            self.assertTrue(chunk, out)
            out += chunk
        daemon.kill()
        out = b""
        while chunk := os.read(read_end, 65536):
            out += chunk
        os.close(read_end)
        self.assertEqual(p.wait(timeout=60), 2, out)
        found = self.findings()
        not_scanned = found[:-2]
        self.assertTrue(not_scanned, found)
        # The files not scanned are exactly those from the first of them to the last.
        first = names.index(not_scanned[0].split("\\")[-1].split(":")[0])
        self.assertGreater(first, 0)
        self.assertEqual([l.split(": ")[0] for l in not_scanned],
                         ["C:\\TEMP\\FOO\\" + n for n in names[first:]])
        for line in not_scanned:
            self.assertRegex(line, r": not fully scanned: not scanned, the (connection to the )?"
                                   r"ClamAV daemon at unix:\S+ (failed|cannot be reached)")
        self.assertEqual(found[-1], "Summary: %d files scanned, 0 infected, %d not fully scanned, "
                                    "0 damaged or unreadable." % (len(names), len(not_scanned)))

    def test_a_run_probes_the_daemon_once_and_again_once_it_has_restarted(self):
        self.put("CLEAN.TXT", b"clean")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        daemon = Daemon(folder, self.database)
        self.addCleanup(lambda: daemon.stop())
        # A run as archex lends it: a private folder, and the read end of a lifeline.
        run = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, run)
        lifeline, keep = os.pipe()
        self.addCleanup(os.close, lifeline)
        self.addCleanup(os.close, keep)
        run_env = {"ARCHEX_RUN_FOLDER": run, "ARCHEX_RUN_LIFELINE": str(lifeline)}

        def probes_seen():
            """The probes' answers in the daemon's log (the files scanned here are clean)."""
            with open(os.path.join(folder, "clamd.log"), "rb") as f:
                return f.read().count(b" FOUND")

        def scan():
            if os.path.exists(os.path.join(self.foo, "ARX.RPT")):
                os.remove(os.path.join(self.foo, "ARX.RPT"))  # else examined as a file
            env = dict(self.env(daemon.socket), **run_env)
            p = subprocess.run([SCAN, "/REPORT ARX.RPT *.*"], cwd=self.foo, env=env,
                               pass_fds=[lifeline], capture_output=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout)
            return [l for l in self.report() if not l.startswith("Started: ")]

        first = scan()
        asked = probes_seen()
        self.assertGreaterEqual(asked, 3)  # EICAR, the encrypted ZIP, the nest
        for _ in range(2):
            self.assertEqual(scan(), first)  # the same report, probe lines included
        self.assertEqual(probes_seen(), asked)
        # Another daemon process behind the same socket is asked again.
        daemon.stop()
        daemon = Daemon(folder, self.database)
        self.assertEqual(scan(), first)
        self.assertEqual(probes_seen(), 2 * asked)
        # Outside a run every start probes.
        rc, out = self.scan(daemon.socket)
        self.assertEqual(probes_seen(), 3 * asked, out)

if __name__ == "__main__":
    SCAN = os.path.abspath(sys.argv.pop(1))
    if not os.access(CLAMD, os.X_OK):
        sys.exit("clamd is not installed: apt-get install clamav-daemon")
    unittest.main()
