"""End-to-end runs of archex and archex-batch under faults that must never end in a clean verdict:
a ClamAV daemon of the test's own that answers OK for everything, files deleted between PKUNZIP
and SCAN, a disk that is full as PKUNZIP starts, and SCAN under a memory limit. Each run's result
file is read with the README's jq program, as a script would."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "scan"))
import harness  # noqa: E402
from clamd_test import LyingDaemon  # noqa: E402
from test_faults import tmpfs_mountable  # noqa: E402
from test_hostile import is_sanitized  # noqa: E402
from test_linux import readme_decision_program  # noqa: E402

PROGRAMS = ("archex", "archex-batch")
# What the README's program decides when the unpacked files cannot vouch for GAMES: archex-batch's
# one scan also examines the archives themselves, and finds the EICAR test file in GAMES.ZIP.
NOT_FROM_THE_FILES = {"archex": "not fully examined", "archex-batch": "infected"}
REAL_COMMAND = os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM")
# A full disk is a small tmpfs holding drive C: where the test may mount one (as root, as in CI);
# otherwise PKUNZIP may not grow a file (RLIMIT_FSIZE), which leaves its record as empty.
TMPFS = tmpfs_mountable()


class ScanFaultTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.result = os.path.join(self.root, "result.jsonl")

    def tearDown(self):
        self.tmux.close()
        if getattr(self, "mounted", False):
            subprocess.run(["umount", "-l", self.drive_c], check=False)
        super().tearDown()

    def stand_in(self, before_unzip=":", after_unzip=":", before_scan=":", unzip_through=""):
        """Puts C:\\STAND.COM on drive C:, an interpreter that runs the shell text before_unzip
        and after_unzip around each PKUNZIP command, in the folder it unpacks into, and
        before_scan before each SCAN command; the PKUNZIP command runs through the command
        unzip_through when one is given. Gives the COMSPEC for it."""
        real = harness.shquote(REAL_COMMAND)
        self.write_script("STAND.COM", (
            'case "$1" in\n'
            f'  "/C "[Pp][Kk][Uu][Nn][Zz][Ii][Pp]" "*) {before_unzip}\n'
            f'    {unzip_through} {real} "$@"; status=$?\n'
            f'    {after_unzip}\n'
            '    exit $status ;;\n'
            f'  "/C "[Ss][Cc][Aa][Nn]" "*) {before_scan} ;;\n'
            'esac\n'
            f'exec {real} "$@"\n'))
        return {"COMSPEC": "C:\\STAND.COM"}

    def make_archives(self):
        """GAMES holds the EICAR test file, TOOLS is clean."""
        os.makedirs(self.host("ZIPS"))
        harness.make_zip(self.host("ZIPS", "GAMES.ZIP"), {"GAMES.COM": harness.EICAR,
                                                          "README.TXT": b"games\r\n"})
        harness.make_zip(self.host("ZIPS", "TOOLS.ZIP"), {"TOOLS.COM": b"tool\r\n"})

    def run_and_read(self, name, **env):
        """Runs name over C:\\ZIPS to its end; the archive objects by archive and the README's
        decision."""
        if os.path.exists(self.result):
            os.remove(self.result)
        self.run_program(name, "C:\\ZIPS", ARCHEX_RESULT_FILE=self.result, **env)
        self.wait_screen_cleared()
        with open(self.result) as f:
            objects = [json.loads(line) for line in f]
        decided = subprocess.run(["jq", "-rs", readme_decision_program(), self.result],
                                 capture_output=True, text=True, check=True).stdout.strip()
        return {o["archive"]: o for o in objects if o["type"] == "archive"}, decided

    def test_a_daemon_that_answers_ok_for_everything_is_not_believed(self):
        no_db = os.path.join(self.root, "nodb")
        os.makedirs(no_db)
        rows = [  # ARCHEX_CLAMAV_DB, the verdicts of GAMES and TOOLS, the decision
            # The engine in the process scans in the daemon's place.
            ("none", ("infected", "no virus database"), "infected"),
            # No engine to fall back on: nothing the daemon answered OK for reads clean.
            (no_db, ("not fully examined", "not fully examined"), "not fully examined"),
        ]
        liar_at = os.path.join(self.root, "liar.sock")
        for name in PROGRAMS:
            for db, verdicts, decision in rows:
                with self.subTest(program=name, db=db):
                    self.fresh_run()
                    self.make_archives()
                    liar = LyingDaemon(liar_at)
                    try:
                        found, decided = self.run_and_read(name, ARCHEX_CLAMD=liar_at,
                                                           ARCHEX_CLAMAV_DB=db)
                    finally:
                        liar.stop()
                    self.assertEqual(decided, decision)
                    self.assertEqual((found["GAMES.ZIP"]["verdict"], found["TOOLS.ZIP"]["verdict"]),
                                     verdicts)
                    report = self.read_bytes(self.host("ZIPS", "ARX.RPT") if name == "archex-batch"
                                             else self.host("ZIPS", "GAMES", "ARX.RPT"))
                    self.assertIn(b"does not detect the EICAR test file", report)

    def test_files_gone_between_pkunzip_and_scan_are_named(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                self.make_archives()
                comspec = self.stand_in(after_unzip="rm -f GAMES.COM README.TXT")
                found, decided = self.run_and_read(name, ARCHEX_CLAMAV_DB="none", **comspec)
                self.assertEqual(decided, NOT_FROM_THE_FILES[name])
                games = found["GAMES.ZIP"]
                self.assertEqual((games["files_unpacked"], games["files_scanned"],
                                  games["verdict"]), (2, 0, "not fully examined"))
                self.assertEqual(sorted(f["file"] for f in games["not_fully_scanned"]),
                                 ["C:\\ZIPS\\GAMES\\GAMES.COM", "C:\\ZIPS\\GAMES\\README.TXT"])
                report = self.read_bytes(self.host("ZIPS", "ARX.RPT") if name == "archex-batch"
                                         else self.host("ZIPS", "GAMES", "ARX.RPT"))
                for gone in (b"GAMES.COM", b"README.TXT"):
                    self.assertIn(b"C:\\ZIPS\\GAMES\\" + gone + b": not fully scanned: not "
                                  b"scanned: PKUNZIP unpacked it, but it is no longer there as a "
                                  b"file\r\n", report)

    def test_a_disk_full_as_pkunzip_starts_is_an_unpacking_that_did_not_finish(self):
        if TMPFS:
            filler = harness.shquote(self.host("FILLER"))
            before, after = f"cat /dev/zero > {filler} 2>/dev/null", f"rm -f {filler}"
        else:
            before, after = "ulimit -S -f 0", ":"
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                if TMPFS:
                    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs",
                                    self.drive_c], check=True)
                    self.mounted = True
                self.make_archives()
                comspec = self.stand_in(before, after)
                self.run_program(name, "C:\\ZIPS", ARCHEX_RESULT_FILE=self.result,
                                 ARCHEX_CLAMAV_DB="none", **comspec)
                self.wait_screen_cleared()
                for archive in ("GAMES", "TOOLS"):
                    with open(self.host("ZIPS", archive, ".PKUNZIP.REC"), "rb") as f:
                        self.assertEqual(f.read(), b"", archive)
                with open(self.result) as f:
                    objects = [json.loads(line) for line in f]
                unfinished = [o for o in objects if o["type"] == "archive"]
                self.assertEqual([(o["folder_dos"], o["unpacking_finished"], o["verdict"])
                                  for o in unfinished],
                                 [("C:\\ZIPS\\" + a, False, "not fully examined")
                                  for a in ("GAMES", "TOOLS")])
                decided = subprocess.run(["jq", "-rs", readme_decision_program(), self.result],
                                         capture_output=True, text=True, check=True).stdout
                self.assertEqual(decided, NOT_FROM_THE_FILES[name] + "\n")
                os.remove(self.result)
                if TMPFS:
                    subprocess.run(["umount", self.drive_c], check=True)
                    self.mounted = False

    def test_pkunzip_under_a_file_size_limit_keeps_what_it_unpacked(self):
        """PKUNZIP under a file size limit of 64 KiB, with SIGXFSZ at its default as a shell
        leaves it (the programs themselves ignore it, and their children inherit that): the file
        that passes the limit is kept in part and named, the entries after it are named, and the
        next archive is unpacked whole."""
        limit = 65536
        big = os.urandom(3 * limit)
        through = f"env --default-signal=SIGXFSZ prlimit --fsize={limit}"
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "GAMES.ZIP"), {
                    "README.TXT": b"games\r\n", "BIG.BIN": big, "GAMES.COM": harness.EICAR})
                harness.make_zip(self.host("ZIPS", "TOOLS.ZIP"), {"TOOLS.COM": b"tool\r\n"})
                comspec = self.stand_in(unzip_through=through)
                found, decided = self.run_and_read(name, ARCHEX_CLAMAV_DB="none", **comspec)
                self.assertEqual(decided, NOT_FROM_THE_FILES[name])
                self.assertEqual(sorted(n for n in os.listdir(self.host("ZIPS", "GAMES"))
                                        if not n.startswith(".")),
                                 ["ARX.RPT", "BIG.BIN", "README.TXT"] if name == "archex"
                                 else ["BIG.BIN", "README.TXT"])
                self.assertEqual(self.read_bytes(self.host("ZIPS", "GAMES", "BIG.BIN")),
                                 big[:limit])
                games = found["GAMES.ZIP"]
                self.assertEqual((games["unpacking_finished"], games["verdict"]),
                                 (True, "not fully examined"), games)
                self.assertEqual([(p["kind"], p["entry"], p["reason"])
                                  for p in games["not_unpacked"]],
                                 [("partial", "BIG.BIN", "cannot be written: disk full"),
                                  ("not-unpacked", "GAMES.COM",
                                   "not reached: a file reaches the file size limit")], games)
                # Unpacked whole; the verdict of the test signatures alone.
                self.assertEqual(found["TOOLS.ZIP"]["verdict"], "no virus database")
                self.assertEqual(self.read_bytes(self.host("ZIPS", "TOOLS", "TOOLS.COM")),
                                 b"tool\r\n")

    def test_scan_under_a_memory_limit_leaves_a_report_that_says_what_happened(self):
        """SCAN under a limit on its address space (15 threads asked for, as on a machine of 15
        processors): it examines with what fits or says that it could not start, and no archive
        reads clean for it."""
        if is_sanitized():
            self.skipTest("a sanitizer build reserves terabytes of address space for its shadow")
        for kib in (40_000, 150_000, 200_000):
            for name in PROGRAMS:
                with self.subTest(program=name, limit_kib=kib):
                    self.fresh_run()
                    self.make_archives()
                    comspec = self.stand_in(before_scan="ulimit -v %d" % kib)
                    found, decided = self.run_and_read(name, ARCHEX_CLAMAV_DB="none",
                                                       ARCHEX_SCAN_THREADS="15", **comspec)
                    report = self.read_bytes(self.host("ZIPS", "ARX.RPT") if name == "archex-batch"
                                             else self.host("ZIPS", "GAMES", "ARX.RPT"))
                    if b"; nothing was scanned\r\n" in report:
                        self.assertEqual(found, {})
                        self.assertEqual(decided, "not fully examined")
                        continue
                    self.assertEqual(decided, "infected")
                    self.assertEqual(found["GAMES.ZIP"]["verdict"], "infected")
                    self.assertIn(b"\r\nSummary: ", report)
                    self.assertRegex(report, rb"\r\nSCAN examined the files on \d+ threads? of "
                                             rb"the 15 asked for: ")


if __name__ == "__main__":
    unittest.main()
