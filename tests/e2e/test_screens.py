"""End-to-end tests of the screen on the windows Linux users have: windows larger and smaller
than 80x25, GNU screen (which erases in its own default background), and the outside programs'
text in the screen's colours. In tmux, read back with capture-pane; goldens for each size."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

INVALID_LINE_1 = "*   YOU HAVE ENTERED AN INVALID DIR   *"
# The alert's second line: the whole alert is on the screen once it is.
INVALID_LINE_2 = "*  OR DIR HAS ALREADY BEEN PROCESSED  *"
SIZES = ((80, 25), (81, 25), (132, 43), (80, 24))


def cells(tmux):
    """The written cells of the pane as rows of (character, foreground, background), the colours
    as SGR numbers (39 and 49 the terminal's defaults), from capture-pane -e -N."""
    out = harness.tmux_command(tmux, "capture-pane", "-t", "t", "-p", "-e", "-N")
    fg, bg = 39, 49
    rows = []
    for line in out.split("\n")[: tmux.height]:
        row = []
        for sgr, ch in re.findall(r"\x1b\[([0-9;]*)m|(.)", line):
            if not sgr and not ch:
                continue
            if ch:
                row.append((ch, fg, bg))
                continue
            for code in [int(c) if c else 0 for c in sgr.split(";")]:
                if code == 0:
                    fg, bg = 39, 49
                elif 30 <= code <= 37 or 90 <= code <= 97 or code == 39:
                    fg = code
                elif 40 <= code <= 47 or code == 49:
                    bg = code
        rows.append(row)
    return rows


class ScreensTest(harness.ProgramTest):

    def window(self, cols, rows):
        """A fresh drive C: and a tmux window of that size for the next case."""
        self.fresh_run()
        self.tmux = harness.Tmux(cols, rows)

    def archives(self, processed_third=False):
        """C:\\T with two archives (and a third whose folder exists already)."""
        os.makedirs(self.host("T"))
        for name in ("A", "B"):
            harness.make_zip(self.host("T", name + ".ZIP"),
                             {f"{name}{i}.TXT": b"text\r\n" for i in range(4)})
        if processed_third:
            harness.make_zip(self.host("T", "C.ZIP"), {"C.TXT": b"x"})
            os.makedirs(self.host("T", "C"))

    def assert_blank_window(self):
        screen = self.tmux.screen()
        self.assertEqual(len(screen.rows), self.tmux.height)
        self.assertEqual([r for r in harness.before_program_lines(screen.rows) if r.strip()], [],
                         screen.text())

    def test_every_clear_leaves_nothing_but_the_screen_on_the_window(self):
        for cols, rows in SIZES:
            with self.subTest(window=f"{cols}x{rows}", run="alert"):
                # The outside programs' text of two archives fills the window, beyond the
                # screen's 80x25 too; the alert's clear leaves only the alert.
                self.window(cols, rows)
                self.archives(processed_third=True)
                self.run_program("archex", "C:\\T")
                self.tmux.wait_text(INVALID_LINE_2)
                golden = ("invalid_directory_alert_screen.txt" if (cols, rows) == (80, 25)
                          else f"invalid_directory_alert_{cols}x{rows}.txt")
                self.wait_golden(golden)
                self.cut_pause_short()
                self.assertEqual(self.tmux.wait_exit(), 0)
                self.assert_blank_window()
            with self.subTest(window=f"{cols}x{rows}", run="normal"):
                # The closing clear leaves nothing of theirs under the shell's prompt.
                self.window(cols, rows)
                self.archives()
                self.run_program("archex", "C:\\T")
                self.assertEqual(self.tmux.wait_exit(), 0)
                self.assertTrue(os.path.exists(self.host("T", "B", "ARX.RPT")))
                self.assert_blank_window()

    def test_under_gnu_screen_the_blanks_are_black(self):
        # GNU screen erases in its own default background, so the blanks are written, in the
        # screen's colours: no cell falls back to the terminal's default background.
        screendir = os.path.join(self.root, "screen")
        os.makedirs(screendir, mode=0o700)
        self.archives(processed_third=True)
        self.tmux.start(["screen", "-c", "/dev/null", "-q", harness.program("archex"), "C:\\T"],
                        env=self.env(SCREENDIR=screendir), cwd=self.drive_c)
        self.tmux.wait_text(INVALID_LINE_2)
        self.wait_golden("invalid_directory_alert_under_screen.txt")
        capture = harness.readable_capture(self.tmux)
        self.assertNotIn("^[[49m", capture)
        self.assertNotIn("^[[0m", capture)
        for r, row in enumerate(cells(self.tmux)[:25], 1):
            for c, (ch, fg, bg) in enumerate(row, 1):
                self.assertEqual(bg, 40, f"cell {r},{c} {ch!r} not on black")
        self.cut_pause_short()
        self.assertEqual(self.tmux.wait_exit(), 0)

    def test_the_outside_programs_write_in_the_screens_colours(self):
        # A stand-in interpreter that holds after the first archive's scan, while its text and
        # the unzip program's are on the screen, and writes a line of its own before it holds
        # (in the same colours, as an outside program): once that shows, all the rest does.
        release = os.path.join(self.root, "release")
        real = harness.shquote(os.path.join(harness.BUILD_DIR, "zdrive", "COMMAND.COM"))
        self.write_script("HOLD.COM", f"""{real} "$@"; s=$?
case "$1" in '/C SCAN'*)
  echo HOLDING; i=0
  while [ ! -e {harness.shquote(release)} ] && [ $i -lt 600 ]; do i=$((i+1)); sleep 0.05; done;;
esac
exit $s
""")
        self.archives()
        self.run_program("archex", "C:\\T", COMSPEC="C:\\HOLD.COM")
        self.tmux.wait_text("HOLDING")
        shown = cells(self.tmux)
        text = [(r, c, ch, fg, bg) for r, row in enumerate(shown, 1)
                for c, (ch, fg, bg) in enumerate(row, 1) if ch != " "]
        self.assertGreater(len(text), 40, self.tmux.screen().text())
        for r, c, ch, fg, bg in text:
            self.assertEqual((fg, bg), (37, 40), f"cell {r},{c} {ch!r}")
        open(release, "w").close()
        self.assertEqual(self.tmux.wait_exit(), 0)
        self.assert_blank_window()


if __name__ == "__main__":
    unittest.main()
