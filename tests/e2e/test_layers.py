"""archex and archex-batch over archives that hide the EICAR test file one layer further in than
the engine looks by itself (scripts/make_layers_corpus.py): a ZIP of a method the engine cannot
decode inside a gzip, bzip2, xz, 7z, tar or ZIP file; a compressed file of a form the engine does
not open, plain and wrapped; bytes between the entries of an inner ZIP; gzip, bzip2 and xz files
cut short or with a broken check. With the engine in SCAN's process (archex's later starts
through the engine its run keeps loaded) and through a ClamAV daemon, every such archive's report
must name the test file as found (or name what could not be examined), the clean archives of the
same shapes must read clean, and both ways must give the same lines."""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "scan"))

import harness  # noqa: E402
import make_layers_corpus as corpus  # noqa: E402
from clamd_test import Daemon  # noqa: E402

SUMMARY = re.compile(r"Summary: .*")


def base(row):
    return row.archive.rsplit(".", 1)[0]


def finding_lines(lines):
    """A report's lines between its header and its summary."""
    blank = lines.index("")
    return lines[blank + 1:next(i for i, l in enumerate(lines) if SUMMARY.match(l))]


class LayersTest(harness.ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.daemon_dir = tempfile.mkdtemp(prefix="archex-clamd-")
        cls.addClassCleanup(shutil.rmtree, cls.daemon_dir, True)
        cls.daemon = Daemon(cls.daemon_dir, os.path.join(harness.BUILD_DIR, "zdrive", "SCANDB"))
        cls.addClassCleanup(cls.daemon.stop)

    def report(self, *parts):
        with open(self.host("ZIPS", *parts, "ARX.RPT"), "rb") as f:
            return f.read().decode("cp437").splitlines()

    def check(self, row, lines, how):
        """The lines of the report about the row's archive (its folder, and in the batch report
        the archive itself) read as the row says."""
        word = "C:\\ZIPS\\" + base(row)
        about = [l for l in lines if l.startswith(word + "\\") or l.startswith(word + ".ZIP")]
        with self.subTest(archive=row.archive, run=how):
            if row.expect == "clean":
                self.assertEqual(about, [])
                return
            self.assertTrue(about, "nothing said of %s:\n%s" % (row.archive, "\n".join(lines)))
            for line in about:
                self.assertIn(": " + row.expect, line)
                self.assertIn(row.text, line)

    def test_every_layer_is_examined_by_both_programs_in_process_and_through_a_daemon(self):
        # Each program's findings, in the process (archex's later SCAN starts through the run's
        # engine) and through the daemon: the same lines.
        findings = {}
        for clamd in (None, self.daemon.socket):
            env = {"ARCHEX_CLAMAV_DB": "none"}
            if clamd:
                env["ARCHEX_CLAMD"] = clamd
            how = "through the daemon" if clamd else "in the process"
            for program in ("archex", "archex-batch"):
                self.fresh_run()
                corpus.build(self.host("ZIPS"))
                self.run_program(program, "C:\\ZIPS", **env)
                self.assertEqual(self.tmux.wait_exit(timeout=240), 0,
                                 self.tmux.screen().text())
                if program == "archex-batch":
                    lines = self.report()
                    for row in corpus.ROWS:
                        self.check(row, lines, program + " " + how)
                    found = finding_lines(lines)
                else:
                    found = []
                    for row in corpus.ROWS:
                        lines = self.report(base(row))
                        self.check(row, lines, program + " " + how)
                        found += finding_lines(lines)
                findings.setdefault(program, []).append(found)
        for program, (in_process, through_daemon) in findings.items():
            self.assertEqual(in_process, through_daemon, program)


if __name__ == "__main__":
    unittest.main()
