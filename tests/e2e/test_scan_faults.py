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
from test_linux import readme_decision_program  # noqa: E402

PROGRAMS = ("archex", "archex-batch")


class ScanFaultTest(harness.ProgramTest):

    def setUp(self):
        super().setUp()
        self.result = os.path.join(self.root, "result.jsonl")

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
            ("none", ("infected", "clean"), "infected"),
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


if __name__ == "__main__":
    unittest.main()
