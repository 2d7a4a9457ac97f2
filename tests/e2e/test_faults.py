#!/usr/bin/env python3
"""archex under faults: a full disk while PKUNZIP unpacks, while SCAN writes its report and while
the report marker line is appended; a child program killed by a signal; the terminal closed under
the program; SIGTERM at the prompt, during a child program and during an alert's pause.

The full disk is a small tmpfs holding drive C: where the test may mount one (as root), otherwise
a file size limit (RLIMIT_FSIZE) on the processes that should meet it; the programs ignore
SIGXFSZ, so a write past the limit fails as on a full disk. After a signal the shell that started
the program must find the terminal in its normal modes with the cursor shown, and every file that
was there before must still be there, byte for byte."""

import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import BUILD_DIR, E2ETest, make_zip, program, shquote  # noqa: E402

REAL_COMMAND = os.path.join(BUILD_DIR, "zdrive", "COMMAND.COM")
INVALID_DIR = "*   YOU HAVE ENTERED AN INVALID DIR   *"
EMPTY_DIR = "*  YOU HAVE ENTERED A DIR  *"
PROMPT = "ENTER COMPLETE PATH OF DIRECTORY THAT HAS .ZIP FILES:"


def tmpfs_mountable():
    """Whether this process may mount a tmpfs (root in CI); tried once on a scratch folder."""
    folder = tempfile.mkdtemp(prefix="archex-tmpfs-probe-")
    try:
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder],
                           capture_output=True)
        if r.returncode != 0:
            return False
        subprocess.run(["umount", folder], check=True)
        return True
    except OSError:
        return False
    finally:
        os.rmdir(folder)


TMPFS = tmpfs_mountable() and os.environ.get("ARCHEX_FAULTS_FSIZE") != "1"


def snapshot(root):
    found = {}
    for dirpath, _, filenames in os.walk(root):
        for n in filenames:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


def process_gone(pid):
    """True once pid has ended (a zombie counts as ended: nothing of it runs)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_gone(pid, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process_gone(pid):
            return True
        time.sleep(0.05)
    return False


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


class FaultTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.mounted = False
        if TMPFS:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.drive_c],
                           check=True)
            self.mounted = True
        self.log = os.path.join(self.root, "commands.log")
        self.sanitizer_logs = os.path.join(self.root, "sanitizer")
        os.makedirs(self.sanitizer_logs)
        self.stty_file = os.path.join(self.root, "stty.txt")
        os.makedirs(self.host("T"))
        # Files that were there before the run: none may be lost or changed.
        with open(self.host("T", "KEEP.TXT"), "wb") as f:
            f.write(b"the user's own file\r\n")
        make_zip(self.host("T", "FOO.ZIP"), {"README.TXT": b"hello\r\n"})

    def tearDown(self):
        self.tmux.close()
        if self.mounted:
            subprocess.run(["umount", "-l", self.drive_c], check=False)
        logs, reports = harness.sanitizer_reports(self.sanitizer_logs)
        super().tearDown()
        self.assertEqual(logs, [], "sanitizer reports:\n" + reports)

    def env(self, **extra):
        # In a sanitizer build every program logs its reports here; the folder must stay empty.
        env = super().env(**harness.sanitizer_env(self.sanitizer_logs))
        env.update(extra)
        return env

    def host(self, *parts):
        return os.path.join(self.drive_c, *parts)

    def stand_in(self, unzip="", scan="", first=""):
        """Puts C:\\STAND.COM on drive C:, a stand-in interpreter that logs its command tail, runs
        first, then for a PKUNZIP command the shell text unzip, for a SCAN command scan, and
        otherwise (or when the text does not end the script) the real interpreter. Gives the
        COMSPEC setting for it."""
        real = shquote(REAL_COMMAND)
        body = (f"#!/bin/sh\n{first}\nprintf '%s\\n' \"$1\" >> {shquote(self.log)}\n"
                "case \"$1\" in\n"
                f"  \"/C \"[Pp][Kk][Uu][Nn][Zz][Ii][Pp]\" \"*) {unzip or ':'} ;;\n"
                f"  \"/C \"[Ss][Cc][Aa][Nn]\" \"*) {scan or ':'} ;;\n"
                "esac\n"
                f"exec {real} \"$@\"\n")
        path = self.host("STAND.COM")
        with open(path, "w") as f:
            f.write(body)
        os.chmod(path, 0o755)
        return {"COMSPEC": "C:\\STAND.COM"}

    def shell_run(self, args="'C:\\T'", prefix="", **env):
        """Runs archex with args in sh, then stty -a into a file: what the shell sees after it."""
        # The shell stays: tmux reports the cursor of a live window only.
        status = shquote(self.stty_file + ".status")
        command = (f"({prefix}exec {shquote(program('archex'))} {args}); echo $? > {status}; "
                   f"stty -a > {shquote(self.stty_file)}.new; "
                   f"mv {shquote(self.stty_file)}.new {shquote(self.stty_file)}; exec sleep 60")
        self.tmux.start(["/bin/sh", "-c", command], env=self.env(**env), cwd=self.drive_c)

    def program_pid(self):
        """The pid of archex, the shell's child in the window."""
        shell = self.tmux.pid()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            kids = children(shell)
            if kids:
                return kids[0]
            time.sleep(0.05)
        raise AssertionError("archex did not start")

    def assert_terminal_given_back(self, status=0):
        """The shell after the program found canonical mode, echo and signals, and the cursor
        shown; the program's exit status was status."""
        deadline = time.monotonic() + 60
        while not os.path.exists(self.stty_file):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end:\n" + self.tmux.screen().text())
            time.sleep(0.05)
        with open(self.stty_file + ".status") as f:
            self.assertEqual(int(f.read()), status)
        with open(self.stty_file) as f:
            modes = f.read().split()
        for mode in ("icanon", "echo", "isig", "icrnl"):
            self.assertIn(mode, modes)
        harness.wait_until(lambda: harness.cursor(self.tmux)[2],
                           what="the cursor shown after the program")

    def next_case(self):
        """Ends the window and removes what a run made, for the next case of a table."""
        self.tmux.close()
        for p in (self.log, self.exit_file, self.stty_file, self.stty_file + ".status",
                  self.host("DL.TXT"), self.host(".archex-listing")):
            if os.path.exists(p):
                os.remove(p)
        for d in ("FOO", "BIG"):
            subprocess.run(["rm", "-rf", self.host("T", d)], check=True)

    def assert_kept(self, before):
        after = snapshot(self.drive_c)
        for path, digest in before.items():
            self.assertEqual(after.get(path), digest, f"{path} lost or changed")

    def wait_log(self, needle, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    if needle.lower() in f.read().lower():
                        return
            time.sleep(0.05)
        raise AssertionError(f"{needle!r} never ran")

    def marker(self, name):
        return b"\r***  " + name + b"  ***\r\n"

    # --- A full disk ----------------------------------------------------------------------------

    def fill_disk(self):
        """Shell text that takes all the room left: on tmpfs a filler file, otherwise no file may
        grow in the processes that follow in the same shell."""
        filler = shquote(self.host("FILLER"))
        if TMPFS:
            return f"cat /dev/zero > {filler} 2>/dev/null;"
        return "ulimit -S -f 0;"

    def free_disk(self):
        return f"rm -f {shquote(self.host('FILLER'))};" if TMPFS else ""

    def test_full_disk_inside_the_tools_is_not_the_drivers_failure(self):
        big = bytes(range(256)) * 4 * 1024 * 3  # 3 MiB: more than the 2 MiB disk
        make_zip(self.host("T", "BIG.ZIP"), {"BIG.BIN": big, "SMALL.TXT": b"small\r\n"})
        unzip_fill = "" if TMPFS else "ulimit -S -f 1024;"  # 512 KiB per file
        cases = [
            # (what fills, stand-in for PKUNZIP, for SCAN)
            ("unpacking", unzip_fill, ""),
            ("the scanner's report", "", self.fill_disk() + f"{shquote(REAL_COMMAND)} \"$@\";"
             + self.free_disk() + "exit 0"),
        ]
        for what, unzip, scan in cases:
            with self.subTest(full_while=what):
                self.next_case()
                comspec = self.stand_in(unzip=unzip, scan=scan)
                before = snapshot(self.drive_c)
                self.shell_run(ARCHEX_UNZIP_MAX_RATIO="100000", **comspec)
                self.assert_terminal_given_back()
                # The closing sequence ran: every archive processed, target_dir current.
                self.assertEqual(self.exit_dir(), self.host("T"))
                self.assertFalse(os.path.exists(self.host("DL.TXT")))
                with open(self.host("T", "BIG", "ARX.RPT"), "rb") as f:
                    report = f.read()
                self.assertTrue(report.endswith(self.marker(b"BIG")), report[-200:])
                with open(self.host("T", "FOO", "README.TXT"), "rb") as f:
                    self.assertEqual(f.read(), b"hello\r\n")
                if what == "unpacking":
                    # The file that did not fit is kept as far as it went, for the scan, and
                    # named; the unpacking ends there (nothing after it is unpacked, each entry
                    # named); the scanner's report is whole.
                    self.assertEqual(sorted(os.listdir(self.host("T", "BIG"))),
                                     [".PKUNZIP.REC", "ARX.RPT", "BIG.BIN"])
                    with open(self.host("T", "BIG", ".PKUNZIP.REC"), "rb") as f:
                        problems = [ln.split(b"\t")[1:4] for ln in f.read().splitlines()
                                    if ln.startswith(b"problem")]
                    # The archive's own bytes, which no room is left for, are named too.
                    self.assertEqual(problems[:2], [[b"partial", b"entry", b"BIG.BIN"],
                                                    [b"not-unpacked", b"entry", b"SMALL.TXT"]])
                    self.assertEqual([p[:2] for p in problems[2:]],
                                     [[b"not-unpacked", b"archive"]] * (len(problems) - 2))
                    self.assertIn(b"Summary:", report)
                else:
                    # The scanner could write nothing: the report holds the marker line alone.
                    with open(self.host("T", "FOO", "ARX.RPT"), "rb") as f:
                        self.assertEqual(f.read(), self.marker(b"FOO"))
                self.assert_kept(before)

    def test_full_disk_at_the_marker_line_ends_in_the_invalid_directory_alert(self):
        if TMPFS:
            # The scanner leaves no report and the disk is full: the marker line's file is made
            # but its first block finds no room.
            comspec = self.stand_in(scan=self.fill_disk() + "exit 0")
            prefix = ""
        else:
            # archex alone may not grow a file; the interpreter lifts the limit for the tools.
            comspec = self.stand_in(first="ulimit -S -f unlimited")
            prefix = "ulimit -S -f 0; "
        before = snapshot(self.drive_c)
        self.shell_run(prefix=prefix, **comspec)
        self.tmux.wait_text("*  OR DIR HAS ALREADY BEEN PROCESSED  *")
        self.assert_terminal_given_back()
        # The trap's alert ran, not the fatal error report, and the listing file is gone.
        self.assertNotIn("Disk full", self.tmux.screen())
        self.assertFalse(os.path.exists(self.host("DL.TXT")))
        with open(self.host("T", "FOO", "README.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"hello\r\n")
        report = self.host("T", "FOO", "ARX.RPT")
        if os.path.exists(report):
            with open(report, "rb") as f:
                self.assertNotIn(self.marker(b"FOO"), f.read())
        self.assert_kept(before)

    # --- Signals ---------------------------------------------------------------------------------

    def test_a_child_killed_by_a_signal_does_not_stop_the_run(self):
        make_zip(self.host("T", "BAR.ZIP"), {"BAR.TXT": b"bar\r\n"})
        comspec = self.stand_in(unzip="kill -KILL $$", scan="ulimit -c 0; kill -SEGV $$")
        before = snapshot(self.drive_c)
        self.shell_run(**comspec)
        self.assert_terminal_given_back()
        self.tmux.wait_for(lambda s: not [r for r in s.rows if r.strip()],
                           what="the closing clear")
        self.assertEqual(self.exit_dir(), self.host("T"))
        for name in (b"BAR", b"FOO"):
            # Nothing unpacked and no scan: the report holds the marker line alone.
            d = self.host("T", name.decode())
            self.assertEqual(sorted(os.listdir(d)), ["ARX.RPT"])
            with open(os.path.join(d, "ARX.RPT"), "rb") as f:
                self.assertEqual(f.read(), self.marker(name))
        with open(self.log) as f:
            self.assertEqual(len(f.read().splitlines()), 5)  # dir, then unzip and scan twice
        self.assert_kept(before)

    def test_sigterm_gives_the_terminal_back_wherever_it_comes(self):
        hold = "exec sleep 30"
        cases = [
            # (where, the argument, stand-in for PKUNZIP, what shows the moment has come)
            ("prompt", "", "", lambda: self.tmux.wait_text(PROMPT)),
            ("child", "'C:\\T'", hold, lambda: self.wait_log("PKUNZIP")),
            ("alert pause", "'C:\\KEEP'", "", lambda: self.tmux.wait_text(EMPTY_DIR)),
        ]
        os.makedirs(self.host("KEEP"))
        for where, args, unzip, ready in cases:
            with self.subTest(at=where):
                self.next_case()
                comspec = self.stand_in(unzip=unzip)
                before = snapshot(self.drive_c)
                self.shell_run(args=args, **comspec)
                pid = self.program_pid()
                ready()
                kids = children(pid)
                os.kill(pid, signal.SIGTERM)
                self.assertTrue(wait_gone(pid), f"archex still runs after SIGTERM at the {where}")
                # A child program is ended with it, not left to write to the shell's terminal.
                for kid in kids:
                    self.assertTrue(wait_gone(kid), "its child runs on after SIGTERM")
                self.assert_terminal_given_back(status=128 + signal.SIGTERM)
                self.assert_kept(before)

    def test_closing_the_terminal_ends_the_program(self):
        hold = "exec sleep 30"
        cases = [("prompt", "", "", lambda: self.tmux.wait_text(PROMPT)),
                 ("child", "'C:\\T'", hold, lambda: self.wait_log("PKUNZIP"))]
        for where, args, unzip, ready in cases:
            with self.subTest(at=where):
                self.next_case()
                comspec = self.stand_in(unzip=unzip)
                self.shell_run(args=args, **comspec)
                pid = self.program_pid()
                ready()
                kids = children(pid)
                self.tmux._tmux("kill-session", "-t", "t")
                self.assertTrue(wait_gone(pid), f"archex runs on with no terminal ({where})")
                for kid in kids:
                    self.assertTrue(wait_gone(kid), "its child runs on with no terminal")


if __name__ == "__main__":
    unittest.main()
