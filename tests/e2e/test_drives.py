"""End-to-end tests of the DOS drives as a user meets them: a directory typed with a forward slash,
a drive table that cannot be used, a start directory that is gone, and a final directory that is
gone by the end of the run."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROGRAMS = ("archex", "archex-batch")
INVALID_LINE_1 = "*   YOU HAVE ENTERED AN INVALID DIR   *"
KEY_WAIT = "Hit any key to return to system"


class DrivesTest(harness.ProgramTest):

    def test_a_slash_in_the_directory_never_lists_another_one(self):
        # DIR takes "/OLD\*.zip" as a switch it does not know and lists nothing: the run ends in
        # the invalid-directory alert, and nothing is made in C:\ZIPS or C:\ZIPS\OLD.
        for name in PROGRAMS:
            for target in ("C:\\ZIPS/OLD", "/ZIPS"):
                with self.subTest(program=name, target=target):
                    self.fresh_run()
                    os.makedirs(self.host("ZIPS", "OLD"))
                    harness.make_zip(self.host("ZIPS", "A.ZIP"), {"A.TXT": b"a"})
                    harness.make_zip(self.host("ZIPS", "OLD", "B.ZIP"), {"B.TXT": b"b"})
                    self.run_program(name, target)
                    self.tmux.wait_text(INVALID_LINE_1)
                    self.cut_pause_short()
                    self.wait_screen_cleared()
                    self.assertEqual(sorted(os.listdir(self.host("ZIPS"))), ["A.ZIP", "OLD"])
                    self.assertEqual(os.listdir(self.host("ZIPS", "OLD")), ["B.ZIP"])
                    self.assertEqual(sorted(os.listdir(self.drive_c)), ["ZIPS"])

    def test_code_page_names_are_unpacked_under_their_own_names(self):
        # A UTF-8 host name is a DOS name of the code page: its subdirectory is made under the
        # same name in UTF-8. A name that is not UTF-8 is seen under its alias.
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "\u00c4RGER.ZIP"), {"A.TXT": b"a"})
                with open(os.path.join(os.fsencode(self.host("ZIPS")), b"\x8eOLD.ZIP"), "wb") as f:
                    harness.make_zip(f, {"B.TXT": b"b"})
                self.run_program(name, "C:\\ZIPS")
                self.wait_screen_cleared()
                self.assertEqual(sorted(os.listdir(os.fsencode(self.host("ZIPS")))),
                                 sorted([b"\x8eOLD.ZIP", "\u00c4RGER.ZIP".encode(),
                                         "\u00c4RGER".encode(), b"OLD~1"] +
                                        ([b"ARX.RPT"] if name == "archex-batch" else [])))
                self.assertIn("A.TXT", os.listdir(self.host("ZIPS", "\u00c4RGER")))
                self.assertIn("B.TXT", os.listdir(self.host("ZIPS", "OLD~1")))
                self.assertEqual(self.exit_dir(), self.host("ZIPS"))
            with self.subTest(program=name, argument="in UTF-8"):
                # The shell's argument is UTF-8; the program reads it in the code page.
                self.fresh_run()
                os.makedirs(self.host("\u00c4RGER"))
                harness.make_zip(self.host("\u00c4RGER", "X.ZIP"), {"X.TXT": b"x"})
                self.run_program(name, "C:\\\u00c4RGER")
                self.wait_screen_cleared()
                self.assertIn("X.TXT", os.listdir(self.host("\u00c4RGER", "X")))

    def start_raw(self, name, env, cwd):
        """Starts a program with only the given settings (no drive table unless named)."""
        self.tmux.start([harness.program(name)], env=dict(env, ARCHEX_SPEAKER="none"), cwd=cwd)

    def test_start_up_refusals(self):
        zdrive = os.path.join(harness.BUILD_DIR, "zdrive")
        cases = [
            # settings, start folder, the message
            ({"ARCHEX_DRIVES": "garbage"}, None,
             "Invalid drive setting (ARCHEX_DRIVES): garbage"),
            ({"ARCHEX_DRIVES": "C:/tmp"}, None, "Invalid drive setting (ARCHEX_DRIVES): C:/tmp"),
            ({}, "gone", "Current directory not found: start in an existing directory"),
        ]
        for name in PROGRAMS:
            for env, start, message in cases:
                with self.subTest(program=name, env=env, start=start):
                    self.fresh_run()
                    before = set(os.listdir(zdrive))
                    cwd = self.drive_c
                    if start:
                        # A shell standing in a folder that another program removed.
                        gone = self.host(start)
                        os.makedirs(gone)
                        self.tmux.start(["/bin/sh", "-c", f"cd {harness.shquote(gone)} && rmdir "
                                         f"{harness.shquote(gone)} && exec "
                                         f"{harness.shquote(harness.program(name))}"],
                                        env={"ARCHEX_SPEAKER": "none"}, cwd=cwd)
                    else:
                        self.start_raw(name, env, cwd)
                    # Ours, not the DOS program's: on standard error, exit status 2.
                    self.assertEqual(self.tmux.wait_exit(), 2)
                    self.assertEqual([r for r in self.tmux.screen().rows if r.strip()],
                                     [name + ": " + message])
                    # Nothing ran: no listing file anywhere, drive Z: as it was.
                    self.assertEqual(set(os.listdir(zdrive)), before)
                    self.assertEqual(os.listdir(self.drive_c), [])
                    self.assertFalse(os.path.exists("/DL.TXT"))

    def test_final_directory_gone_leaves_the_exit_file_empty(self):
        # Started in C:\SUB, which is removed while the prompt waits; Ctrl-C ends the program with
        # *Break* and the key wait. The end never aborts, and the shell function stays put.
        os.makedirs(self.host("SUB"))
        self.tmux.start([harness.program("archex")], env=self.env(), cwd=self.host("SUB"))
        self.tmux.wait_text("ENTER COMPLETE PATH")
        os.rmdir(self.host("SUB"))
        self.tmux.keys("C-c")
        self.tmux.wait_text(KEY_WAIT)
        self.cut_pause_short("Space")
        self.assertEqual(self.tmux.wait_exit(), 0)
        self.assertEqual(self.read_bytes(self.exit_file), b"")


if __name__ == "__main__":
    unittest.main()
