"""archex and archex-batch with a target directory on another drive than the one they start on
(D:\\ZIPS begun on C:): the archives' folders are made in D:\\ZIPS, as when the program is started
on drive D:, and everything unpacked is scanned; the listing file is written and deleted in C:\\;
the run ends in D:\\ZIPS, where the result file's folder and the shell's directory point."""

import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROGRAMS = ("archex", "archex-batch")


class OtherDriveTest(harness.ProgramTest):

    def test_a_target_on_another_drive_is_worked_on_there(self):
        drive_d = os.path.join(self.root, "d")
        result = os.path.join(self.root, "result.jsonl")
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                if os.path.exists(result):
                    os.remove(result)
                if os.path.exists(drive_d):
                    shutil.rmtree(drive_d)
                zips = os.path.join(drive_d, "ZIPS")
                os.makedirs(zips)
                harness.make_zip(os.path.join(zips, "GAMES.ZIP"), {"GAMES.COM": harness.EICAR})
                harness.make_zip(os.path.join(zips, "TOOLS.ZIP"), {"TOOLS.TXT": b"tool\r\n"})
                self.run_program(name, "D:\\ZIPS", ARCHEX_RESULT_FILE=result,
                                 ARCHEX_CLAMAV_DB="none",
                                 ARCHEX_DRIVES=f"C={self.drive_c};D={drive_d}")
                self.wait_screen_cleared()
                # Nothing of the run on drive C: but its listing, written and deleted there.
                self.assertEqual(os.listdir(self.drive_c), [])
                self.assertEqual(sorted(os.listdir(zips)), sorted(
                    ["GAMES", "GAMES.ZIP", "TOOLS", "TOOLS.ZIP"] +
                    (["ARX.RPT"] if name == "archex-batch" else [])))
                self.assertEqual(self.exit_dir(), zips)
                report = self.read_bytes(os.path.join(zips, "ARX.RPT") if name == "archex-batch"
                                         else os.path.join(zips, "GAMES", "ARX.RPT"))
                self.assertIn(b"D:\\ZIPS\\GAMES\\GAMES.COM: infected by", report)
                with open(result) as f:
                    objects = [json.loads(line) for line in f]
                run = objects[-1]
                self.assertEqual((run["end"], run["folder"]), ("closing", zips))
                self.assertEqual([(r["archive"], r["folder"], r["verdict"])
                                  for r in run["archive_results"]],
                                 [("GAMES.ZIP", os.path.join(zips, "GAMES"), "infected"),
                                  ("TOOLS.ZIP", os.path.join(zips, "TOOLS"),
                                   "no virus database")])


if __name__ == "__main__":
    unittest.main()
