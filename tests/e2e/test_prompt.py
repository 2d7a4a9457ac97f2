"""End-to-end tests of the front end of archex and archex-batch in a real terminal: the prompt
screen, END, the upper-cased directory, Break and Ctrl+C at the prompt, standard input from an
empty file and an over-long command tail."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROGRAMS = ("archex", "archex-batch")
PROMPT_HINT = "...Type [ END ] to Quit..."
KEY_WAIT = "Hit any key to return to system"


class PromptTest(harness.ProgramTest):

    def start_at_prompt(self, name, **env):
        self.run_program(name, **env)
        self.tmux.wait_for(lambda s: PROMPT_HINT in s and harness.cursor(self.tmux)[:2] == (14, 17),
                           what="the prompt waiting at row 14, column 17")

    def test_prompt_screen_with_its_colours(self):
        # The golden holds the five texts at rows 2/23/11/12/16, columns 23/5/16/35/22, all in
        # light grey on black, and nothing else.
        for name in PROGRAMS:
            with self.subTest(name):
                self.fresh_run()
                self.start_at_prompt(name)
                self.wait_golden("prompt_screen.txt")
                self.assertEqual(harness.cursor(self.tmux), (14, 17, True))

    def test_end_in_any_case_quits_at_the_root_of_drive_c(self):
        for name in PROGRAMS:
            for word in ("end", "End", "END"):
                with self.subTest(program=name, typed=word):
                    self.fresh_run()
                    os.makedirs(self.host("WORK"))
                    self.tmux.start([harness.program(name)], env=self.env(),
                                    cwd=self.host("WORK"))
                    self.tmux.wait_text(PROMPT_HINT)
                    self.tmux.type(word)
                    self.tmux.keys("Enter")
                    self.wait_screen_cleared()
                    self.assertEqual(self.exit_dir(), self.drive_c)
                    self.assertEqual(os.listdir(self.drive_c), ["WORK"])  # nothing left behind

    def test_typed_directory_is_upper_cased(self):
        for name in PROGRAMS:
            with self.subTest(name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "ONE.ZIP"), {"A.TXT": b"one\r\n"})
                log = self.logging_interpreter()
                if os.path.exists(log):
                    os.remove(log)
                self.start_at_prompt(name, COMSPEC="C:\\LOG.COM")
                self.tmux.type("c:\\zips")
                self.tmux.keys("Enter")
                self.wait_screen_cleared()
                commands = self.read_lines(log)
                self.assertEqual(commands[:2], ["/C dir C:\\ZIPS\\*.zip >\\dl.txt",
                                                "/C pkunzip C:\\ZIPS\\ONE"])
                self.assertEqual(self.read_bytes(self.host("ZIPS", "ONE", "A.TXT")), b"one\r\n")
                self.assertEqual(self.exit_dir(), self.host("ZIPS"))

    def test_enter_on_an_empty_line(self):
        # The listing covers the current directory, C:\ZIPS here, and the first archive's
        # change to the empty directory fails: the invalid-directory alert, nothing unpacked.
        for name in PROGRAMS:
            with self.subTest(name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "ONE.ZIP"), {"A.TXT": b"one\r\n"})
                self.tmux.start([harness.program(name)], env=self.env(), cwd=self.host("ZIPS"))
                self.tmux.wait_text(PROMPT_HINT)
                self.tmux.keys("Enter")
                self.tmux.wait_text("*   YOU HAVE ENTERED AN INVALID DIR   *")
                self.cut_pause_short()
                self.wait_screen_cleared()
                self.assertEqual(os.listdir(self.host("ZIPS")), ["ONE.ZIP"])
                self.assertEqual(os.listdir(self.drive_c), ["ZIPS"])  # listing file deleted
                self.assertEqual(self.exit_dir(), self.host("ZIPS"))

    def break_at_prompt(self, name, send_break, left_presses):
        self.fresh_run()
        self.start_at_prompt(name)
        self.tmux.type("abc")
        if left_presses:
            self.tmux.keys(*["Left"] * left_presses)
        self.tmux.wait_for(lambda s: harness.cursor(self.tmux)[:2] == (14, 20 - left_presses),
                           what="the cursor at the edit position")
        send_break()
        screen = self.tmux.wait_text(KEY_WAIT)
        rows = screen.row(14), screen.row(15)
        self.assertFalse(self.tmux.dead())  # waiting for a key
        self.tmux.keys("x")
        self.assertEqual(self.tmux.wait_exit(), 0)
        return rows

    def test_break_at_the_prompt(self):
        ctrl_c = lambda: self.tmux.keys("C-c")  # noqa: E731
        ctrl_break = lambda: self.tmux.keys("C-M-c")  # noqa: E731
        edit = " " * 16 + "a*Break*"
        after = " " * 16 + "abc*Break*"
        cases = [
            # program, key, Left presses before it, row 14 afterwards
            ("archex", "Ctrl+C", ctrl_c, 2, after),
            ("archex-batch", "Ctrl+C", ctrl_c, 2, after),
            ("archex", "Ctrl+Break", ctrl_break, 2, edit),  # taken by the Break poll
            ("archex-batch", "Ctrl+Break", ctrl_break, 2, after),  # read as the Break key code
            ("archex", "Ctrl+Break", ctrl_break, 0, after),
        ]
        for name, key, send, lefts, row14 in cases:
            with self.subTest(program=name, key=key, left=lefts):
                rows = self.break_at_prompt(name, send, lefts)
                self.assertEqual(rows, (row14.ljust(80), KEY_WAIT.ljust(80)))

    def test_standard_input_from_an_empty_file(self):
        for name in PROGRAMS:
            with self.subTest(name):
                self.fresh_run()
                self.run_shell("exec " + harness.shquote(harness.program(name)) + " < /dev/null")
                self.assertEqual(self.tmux.wait_exit(), 0)  # no key wait
                screen = self.tmux.screen()
                report = [r for r in screen.rows if "Input past end of file" in r]
                self.assertEqual(len(report), 1, screen.text())
                self.assertRegex(report[0], r"^Input past end of file in line 1 of module ARX2     "
                                 r"at address [0-9A-F]{4}:[0-9A-F]{4}$")
                self.assertNotIn(KEY_WAIT, screen)

    def test_command_tail_length(self):
        for name in PROGRAMS:
            with self.subTest(program=name, tail=127):
                self.fresh_run()
                self.run_program(name, "C:\\" + "A" * 124)
                self.assertEqual(self.tmux.wait_exit(), 2)
                screen = self.tmux.screen()
                self.assertEqual([r for r in screen.rows if r.strip()],
                                 [name + ": Command line too long"])
                self.assertEqual(os.listdir(self.drive_c), [])
            with self.subTest(program=name, tail=126):
                self.fresh_run()
                # Accepted, but its listing command is longer than the interpreter takes.
                self.run_program(name, "C:\\" + "A" * 123)
                screen = self.tmux.wait_text(KEY_WAIT)
                self.assertRegex(screen.text(), r"\nIllegal function call in line 2 of module "
                                 r"ARX2     at address [0-9A-F]{4}:[0-9A-F]{4}\n\nHit any key")
                self.tmux.keys("Enter")
                self.assertEqual(self.tmux.wait_exit(), 0)
                self.assertEqual(os.listdir(self.drive_c), [])  # no listing file


if __name__ == "__main__":
    unittest.main()
