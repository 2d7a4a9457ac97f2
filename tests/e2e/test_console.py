"""End-to-end tests of the console layer on a real terminal: console_demo in an 80x25 tmux window,
typed at with send-keys, read back with capture-pane (text, colours and the cursor)."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class ConsoleDemoTest(harness.E2ETest):

    def start(self, *args, shell=None):
        if shell:
            self.tmux.start(["/bin/sh", "-c", shell], env=self.env(), cwd=self.root)
        else:
            self.tmux.start([harness.program("console_demo"), *args], env=self.env(),
                            cwd=self.root)
            self.tmux.wait_text("...Type [ END ] to Quit...")

    def wait_exit(self, timeout=30.0):
        return self.tmux.wait_exit(timeout)

    def file_has(self, path, needle):
        if not os.path.exists(path):
            return False
        with open(path, "rb") as f:
            return needle in f.read()

    def any_key(self, key):
        """Presses a key at the "Hit any key" wait, again and again until the program ends: the
        keys typed during the short wait before the keyboard is flushed are discarded."""
        deadline = time.monotonic() + 20
        while not self.tmux.ended():
            self.assertLess(time.monotonic(), deadline, "the program did not end")
            self.tmux.keys(key)
            time.sleep(0.1)

    def hex(self, *byte_values):
        self.tmux._tmux("send-keys", "-t", "t", "-H", *[f"{b:02x}" for b in byte_values])

    def cursor(self):
        out = self.tmux._tmux("display-message", "-t", "t", "-p",
                              "#{cursor_y} #{cursor_x} #{cursor_flag}").stdout.split()
        return int(out[0]) + 1, int(out[1]) + 1, out[2] == "1"

    def pid(self):
        return self.tmux.pid()

    def test_editing_echo_and_colours(self):
        self.start()
        self.tmux.type("hello")
        self.tmux.keys("Left", "Left")
        self.tmux.type("X")
        self.tmux.wait_text("Line: helXo")
        self.assertEqual(self.cursor(), (8, 15, True))  # on the byte after X, shown while waiting
        self.tmux.keys("Home", "Delete", "End")
        self.tmux.type("!")
        self.tmux.keys("Enter")
        screen = self.tmux.wait_text("You typed [elXo!] 5 bytes")
        self.assertEqual(screen.row(8), "    Line: elXo!".ljust(80))
        colours = self.tmux.screen(colours=True)
        self.assertIn("\x1b[93mCONSOLE DEMO", colours.raw[1])  # yellow
        self.assertIn("\x1b[97m\x1b[44mwhite on blue \u2554\u2550\u2557 box \u2591\u2592\u2593\u2588",
                      colours.raw[3])  # white on blue, code page 437 glyphs
        self.assertIn("\x1b[5m\x1b[91mblinking light red", colours.raw[4])
        self.assertIn("\x1b[92mYou typed", colours.raw[8])  # light green
        self.tmux.type("END")
        self.tmux.keys("Enter")
        self.assertEqual(self.wait_exit(), 0)

    def test_insert_mode_and_a_line_longer_than_the_row(self):
        self.start()
        self.tmux.type("b" * 100)
        self.tmux.keys("Home", "Insert")
        self.tmux.type("a")
        self.tmux.keys("Enter")
        self.tmux.wait_text("Line: a" + "b" * 69)
        self.tmux.keys("Enter")
        # Enter takes its line end from the row of the cursor (row 8), so the next text starts on
        # row 9, over the end of the line.
        screen = self.tmux.wait_text("101 bytes")
        self.assertEqual(screen.row(8), ("    Line: a" + "b" * 69))
        self.assertEqual(screen.row(9), ("You typed [a" + "b" * 68))

    def test_ctrl_c_writes_break_after_the_typed_text(self):
        self.start()
        self.tmux.type("abcd")
        self.tmux.keys("Home", "C-c")
        screen = self.tmux.wait_text("Hit any key to return to system")
        self.assertEqual(screen.row(8), "    Line: abcd*Break*".ljust(80))
        self.assertEqual(screen.row(9), "Hit any key to return to system".ljust(80))
        self.assertFalse(self.tmux.dead())
        self.any_key("x")
        self.assertEqual(self.wait_exit(), 0)

    def test_sigint_is_break_at_the_edit_position(self):
        self.start()
        self.tmux.type("abcd")
        self.tmux.keys("Left", "Left")
        self.tmux.wait_text("Line: abcd")
        os.kill(self.pid(), signal.SIGINT)
        screen = self.tmux.wait_text("Hit any key to return to system")
        self.assertEqual(screen.row(8), "    Line: ab*Break*".ljust(80))
        self.any_key("Space")
        self.assertEqual(self.wait_exit(), 0)

    def test_break_chord_left_to_the_system_reaches_the_editor_as_the_break_code(self):
        self.start("--batch")
        self.tmux.type("xyz")
        self.tmux.keys("Left")
        self.tmux.wait_text("Line: xyz")
        self.hex(0x1B, 0x03)  # Ctrl+Alt+C
        screen = self.tmux.wait_text("Hit any key to return to system")
        self.assertEqual(screen.row(8), "    Line: xyz*Break*".ljust(80))
        self.any_key("Enter")
        self.assertEqual(self.wait_exit(), 0)

    def test_ctrl_t_draws_the_key_label_line_at_the_next_clear(self):
        self.start()
        self.tmux.keys("C-t")
        self.tmux.type("CLEAR")
        self.tmux.keys("Enter")
        labels = "".join(str(k).ljust(8) for k in range(1, 11))
        self.tmux.wait_for(lambda s: s.row(25) == labels and s.row(8).startswith("    Line:"),
                           what="the key label line and the next prompt")

    def test_ctrl_prtsc_chord_echoes_to_the_printer(self):
        printer = os.path.join(self.root, "printer.txt")
        self.tmux.start([harness.program("console_demo")], env=self.env(ARCHEX_PRINTER=printer),
                        cwd=self.root)
        self.tmux.wait_text("...Type [ END ] to Quit...")
        self.hex(0x1B, 0x10)  # Ctrl+Alt+P, taken by the Break poll while the editor waits
        self.tmux.wait_keys_read()
        self.tmux.type("abc")
        self.tmux.keys("Enter")
        self.tmux.wait_text("You typed [abc] 3 bytes")
        self.tmux.wait_for(lambda s: self.file_has(printer, b"Line: "), what="the next prompt")
        with open(printer, "rb") as f:
            self.assertEqual(f.read(), b"abc\r\nYou typed [abc] 3 bytes\r\nLine: ")

    def test_printer_echo_without_a_printer_is_a_device_timeout(self):
        self.start()
        self.hex(0x1B, 0x10)
        self.tmux.wait_keys_read()
        self.tmux.type("abc")
        self.tmux.keys("Enter")
        screen = self.tmux.wait_text("Hit any key to return to system")
        self.assertIn("Device timeout in module ARX2     at address ", screen)
        self.any_key("q")
        self.assertEqual(self.wait_exit(), 0)

    def test_terminal_is_given_back_at_the_end(self):
        self.tmux.start(["/bin/sh", "-c", harness.shquote(harness.program("console_demo")) +
                         "; stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo -e isig"
                         " | tr '\\n' ,; echo END-OF-TEST; sleep 10"],
                        env=self.env(), cwd=self.root)
        self.tmux.wait_text("...Type [ END ] to Quit...")
        self.tmux.type("END")
        self.tmux.keys("Enter")
        screen = self.tmux.wait_text("END-OF-TEST")
        self.assertIn("isig,icanon,echo,END-OF-TEST", screen.text())
        self.assertTrue(self.cursor()[2])  # the cursor is shown again

    def test_redirected_standard_output_gets_the_lines(self):
        out = os.path.join(self.root, "out.txt")
        self.start(shell="exec " + harness.shquote(harness.program("console_demo")) + " > " +
                   harness.shquote(out))
        self.tmux.wait_for(lambda s: self.file_has(out, b"Line: "), what="the prompt in the file")
        self.tmux.type("abc")
        self.tmux.wait_for(lambda s: s.row(8).startswith("    abc"), what="the echo")
        self.tmux.keys("Enter")
        self.tmux.type("END")
        self.tmux.keys("Enter")
        self.assertEqual(self.wait_exit(), 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"CONSOLE DEMO\r\n"
                             b"white on blue \xc9\xcd\xbb box \xb0\xb1\xb2\xdb\r\n"
                             b"blinking light red\r\n"
                             b"...Type [ END ] to Quit...\r\n"
                             b"Line: abc\r\n"
                             b"You typed [abc] 3 bytes\r\n"
                             b"Line: END\r\n")

    def test_redirected_standard_input_ends_with_input_past_end(self):
        data = os.path.join(self.root, "in.txt")
        with open(data, "wb") as f:
            f.write(b"first\r\nsecond\n")
        self.start(shell="exec " + harness.shquote(harness.program("console_demo")) + " < " +
                   harness.shquote(data))
        screen = self.tmux.wait_text("Input past end of file")
        self.assertIn("You typed [first] 5 bytes", screen)
        self.assertEqual(self.wait_exit(), 0)  # no key wait with standard input redirected


if __name__ == "__main__":
    unittest.main()
