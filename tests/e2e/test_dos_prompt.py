#!/usr/bin/env python3
"""A DOS user at the interpreter's prompt, in tmux: DIR /W lists in the wide layout, PKUNZIP -V
lists an archive's entries and -T tests them without writing a byte, and a switch PKUNZIP does not
know unpacks nothing."""

import os
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BUILD_DIR, ProgramTest, make_zip  # noqa: E402

INTERPRETER = os.path.join(BUILD_DIR, "zdrive", "COMMAND.COM")


class DosPromptTest(ProgramTest):
    def setUp(self):
        super().setUp()
        os.makedirs(self.host("ZIPS", "OLD"))
        os.makedirs(self.host("OUT"))
        make_zip(self.host("ZIPS", "FOO.ZIP"), {"README.TXT": b"read me\r\n" * 50,
                                                 "PROG.COM": b"\xcd\x20"})
        make_zip(self.host("ZIPS", "BAR.ZIP"), {"BAR.TXT": b"bar"}, zipfile.ZIP_STORED)
        with open(self.host("ZIPS", "NOTES.TXT"), "wb") as f:
            f.write(b"notes\r\n")
        self.tmux.start([INTERPRETER], env=self.env(LC_ALL="C.UTF-8"), cwd=self.drive_c)
        self.tmux.wait_text("C:\\>")

    def command(self, line, until):
        """Types a command line at the prompt and gives the screen once it shows until."""
        self.tmux.type(line)
        self.tmux.keys("Enter")
        return self.tmux.wait_text(until)

    def test_dir_w_lists_names_in_columns_with_directories_in_brackets(self):
        screen = self.command("DIR C:\\ZIPS /W", "bytes free")
        rows = screen.rows
        at = next(i for i, r in enumerate(rows) if r.startswith(" Directory of C:\\ZIPS"))
        names_row = rows[at + 2]
        self.assertLessEqual(len(names_row), 80)
        names = [names_row[i:i + 16].strip() for i in range(0, len(names_row), 16)]
        self.assertEqual(sorted(names), ["BAR.ZIP", "FOO.ZIP", "NOTES.TXT", "[OLD]"])
        self.assertRegex(rows[at + 3], r"^ +4 file\(s\) +\d+ bytes$")
        self.assertRegex(rows[at + 4], r"^ +\d+ bytes free$")

    def test_pkunzip_v_and_t_write_nothing_and_an_unknown_switch_unpacks_nothing(self):
        self.command("CD \\OUT", "C:\\OUT>")
        screen = self.command("PKUNZIP -V C:\\ZIPS\\FOO", "2 entries")
        self.assertIn("Deflated", screen.text())
        self.assertIn("README.TXT", screen.text())
        screen = self.command("PKUNZIP -T C:\\ZIPS\\FOO", "file(s):")
        self.assertIn("  Testing: README.TXT  OK", screen.text())
        self.assertIn("PKUNZIP: 2 file(s): 2 OK, 0 damaged, 0 not tested", screen.text())
        screen = self.command("PKUNZIP -D C:\\ZIPS\\FOO", "nothing unpacked")
        self.assertIn("PKUNZIP: unknown switch -D; nothing unpacked", screen.text())
        self.assertEqual(os.listdir(self.host("OUT")), [])
        # The command line of the driver still unpacks.
        self.command("pkunzip C:\\ZIPS\\FOO", "file(s) unpacked")
        self.assertEqual(sorted(n for n in os.listdir(self.host("OUT")) if n[0] != "."),
                         ["PROG.COM", "README.TXT"])
        self.command("EXIT", "EXIT")
        self.assertEqual(self.tmux.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
