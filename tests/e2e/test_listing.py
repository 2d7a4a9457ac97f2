"""End-to-end tests of the archive listing and the two alerts of archex and archex-batch, with the
real command interpreter of drive Z: in a real terminal: the screens with their colours, the two
tones in a sound file, the pause and a key that cuts it short, and a listing file that is never
written."""

import os
import struct
import sys
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PROGRAMS = ("archex", "archex-batch")
EMPTY_LINE_1 = "*  YOU HAVE ENTERED A DIR  *"
INVALID_LINE_1 = "*   YOU HAVE ENTERED AN INVALID DIR   *"
KEY_WAIT = "Hit any key to return to system"


def tone_frequencies(path):
    """The length in seconds of a 16-bit mono WAV file and the pitch of its first and second half,
    from the sign changes of the square wave."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.getnframes()
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        samples = struct.unpack(f"<{frames}h", w.readframes(frames))

    def pitch(part):
        changes = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
        return changes / 2 / (len(part) / rate)

    half = frames // 2
    return frames / rate, pitch(samples[:half]), pitch(samples[half:])


class ListingTest(harness.ProgramTest):

    def wait_alert(self, first_line):
        self.tmux.wait_text(first_line)
        return time.monotonic()

    def test_empty_listing_alert_with_its_tones_and_full_pause(self):
        os.makedirs(self.host("EMPTY"))
        wav = os.path.join(self.root, "tones.wav")
        self.run_program("archex", "C:\\EMPTY", ARCHEX_SPEAKER="wav", ARCHEX_SPEAKER_WAV=wav)
        shown = self.wait_alert(EMPTY_LINE_1)
        # Rows 12 and 13 from column 25 in yellow (14) on black; the rest of the screen empty in
        # light grey on black.
        self.wait_golden("empty_listing_alert_screen.txt")
        harness.wait_until(lambda: not harness.cursor(self.tmux)[2],
                           what="no cursor shown on an alert")
        self.wait_screen_cleared()
        self.assertGreater(time.monotonic() - shown, 4.0)  # the pause ran out by itself
        seconds, first, second = tone_frequencies(wav)
        self.assertAlmostEqual(seconds, 0.566, delta=0.01)  # two notes of 0.283 s, no gap
        self.assertAlmostEqual(first, 1193180 / 238, delta=60)
        self.assertAlmostEqual(second, 1193180 / 298, delta=60)
        self.assertEqual(os.listdir(self.drive_c), ["EMPTY"])  # the listing file is gone
        self.assertEqual(os.listdir(self.host("EMPTY")), [])
        self.assertEqual(self.exit_dir(), self.drive_c)  # as at start

    def test_a_key_cuts_the_alert_pause_short(self):
        cases = [
            # directory, the alert's first line, its golden, the key pressed
            ("EMPTY", EMPTY_LINE_1, None, "x"),
            ("MISSING", INVALID_LINE_1, "invalid_directory_alert_screen.txt", "x"),
            # Ctrl+Break ends a pause like any other key; no Break poll follows it.
            ("EMPTY", EMPTY_LINE_1, None, "C-M-c"),
        ]
        for name in PROGRAMS:
            for directory, first_line, golden, key in cases:
                with self.subTest(program=name, directory=directory, key=key):
                    self.fresh_run()
                    os.makedirs(self.host("EMPTY"))
                    self.run_program(name, "C:\\" + directory)
                    self.wait_alert(first_line)
                    if golden:
                        # Rows 12 and 13 from column 21 in yellow on black.
                        self.wait_golden(golden)
                    self.assertLess(self.cut_pause_short(key), 3.0)
                    self.wait_screen_cleared()
                    # Nothing made for a missing directory, and the listing file deleted.
                    self.assertEqual(os.listdir(self.drive_c), ["EMPTY"])
                    self.assertEqual(os.listdir(self.host("EMPTY")), [])

    def test_the_key_that_ends_the_pause_is_left_for_the_shell(self):
        os.makedirs(self.host("EMPTY"))
        self.run_shell(harness.shquote(harness.program("archex")) + " 'C:\\EMPTY'; read -r line; "
                       "echo \"read [$line]\"; sleep 30")
        self.wait_alert(EMPTY_LINE_1)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.exit_file):  # written as the program ends
            self.assertLess(time.monotonic(), deadline, "the program did not end")
            self.tmux.keys("x")
            time.sleep(0.1)
        self.tmux.keys("Enter")
        screen = self.tmux.wait_text("read [")
        self.assertRegex(screen.text(), r"read \[x+\]")

    def test_listing_file_never_written(self):
        # An interpreter that runs and writes nothing: the open of the listing file fails before
        # the error trap is armed, so no alert but the fatal error report and the key wait.
        for name in PROGRAMS:
            with self.subTest(name):
                self.fresh_run()
                os.makedirs(self.host("ZIPS"))
                harness.make_zip(self.host("ZIPS", "A.ZIP"), {"A.TXT": b"a"})
                self.write_script("FAKE.COM", "exit 0\n")
                self.run_program(name, "C:\\ZIPS", COMSPEC="C:\\FAKE.COM")
                screen = self.tmux.wait_text(KEY_WAIT)
                self.assertRegex(screen.text(), r"\nFile not found in line 2 of module ARX2     "
                                 r"at address [0-9A-F]{4}:[0-9A-F]{4}\n\nHit any key to return "
                                 r"to system\n")
                self.assertNotIn(INVALID_LINE_1, screen)
                self.assertFalse(self.tmux.dead())
                self.tmux.keys("Space")
                self.assertEqual(self.tmux.wait_exit(), 0)
                self.assertEqual(sorted(os.listdir(self.host("ZIPS"))), ["A.ZIP"])
            with self.subTest(program=name, output="redirected"):
                # The report follows standard output into the file, and there is no key wait.
                self.new_window()
                out = os.path.join(self.root, "out.txt")
                self.run_shell("exec " + harness.shquote(harness.program(name)) +
                               " 'C:\\ZIPS' > " + harness.shquote(out), COMSPEC="C:\\FAKE.COM")
                self.assertEqual(self.tmux.wait_exit(), 0)
                self.assertRegex(self.read_bytes(out).decode("ascii"),
                                 r"^\r\nFile not found in line 2 of module ARX2     at address "
                                 r"[0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


if __name__ == "__main__":
    unittest.main()
