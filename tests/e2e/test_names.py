#!/usr/bin/env python3
"""Names outside ASCII and hostile names through PKUNZIP's and SCAN's console lines and ARX.RPT.

C:\\Z\\Ärger.zip holds one EICAR file under each name of a table (code page 437 bytes without the
UTF-8 flag, C1 controls and bidirectional controls under it, a name code page 437 cannot spell),
so that PKUNZIP names each as it unpacks it and SCAN names each as infected. The console shows
the characters in the locale's encoding (UTF-8, or '?' under the C locale) with a '?' for every
control; the report is code page 437 throughout and keeps every name findable in its escaped
form; every line the outside programs write ends in CR LF, on a terminal and redirected alike."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))

import harness  # noqa: E402
from harness import BUILD_DIR, EICAR, ProgramTest, program, shquote  # noqa: E402
from zipmethods.zipbuild import Entry, build_zip  # noqa: E402

UTF8 = 0x800
# Stored name, general-purpose flags; the file PKUNZIP makes for it, as the UTF-8 console shows it
# and as the C locale's does; SCAN's line after "C:\Z\ÄRGER\" on a UTF-8 console, on the C
# locale's, and as the report holds it (code page 437).
NAMES = [
    (b"\x8ex.com", 0, "ÄX.COM", "?X.COM",
     "ÄX.COM", "?X.COM", b"\x8eX.COM"),
    (b"\x82t\x82.com", 0, "éTé.COM", "?T?.COM",
     "éTé.COM", "?T?.COM", b"\x82T\x82.COM"),
    # Code page 437's cent, yen and E acute are the bytes of the C1 controls CSI, OSC and DCS.
    (b"\x9b\x9d\x90.com", 0, "¢¥É.COM", "???.COM",
     "¢¥É.COM", "???.COM", b"\x9b\x9d\x90.COM"),
    # C1 controls under the UTF-8 flag: not taken for UTF-8, read in the code page.
    ("c1\u009b2J\u009dx.com".encode(), UTF8, "C1┬¢2J┬¥X.COM", "C1??2J??X.COM",
     "C1┬¢2J~1.COM (C1┬¢2J┬¥X.COM)", "C1??2J~1.COM (C1??2J??X.COM)",
     b"C1\xc2\x9b2J~1.COM (C1\xc2\x9b2J\xc2\x9dX.COM)"),
    ("evil\u202etxt.com".encode(), UTF8, "EVIL?TXT.COM", "EVIL?TXT.COM",
     "EVILTX~1.COM (EVIL?TXT.COM)", "EVILTX~1.COM (EVIL?TXT.COM)",
     b"EVILTX~1.COM (EVIL<U+202E>TXT.COM)"),
    ("bi\u2066di\u200f.com".encode(), UTF8, "BI?DI?.COM", "BI?DI?.COM",
     "BIDI~1.COM (BI?DI?.COM)", "BIDI~1.COM (BI?DI?.COM)",
     b"BIDI~1.COM (BI<U+2066>DI<U+200F>.COM)"),
    ("日本.com".encode(), UTF8, "日本.COM", "??.COM",
     "_~1.COM (日本.COM)", "_~1.COM (??.COM)", b"_~1.COM (<U+65E5><U+672C>.COM)"),
]
SIGNATURE = ": infected by Archex.Test.EICAR.UNOFFICIAL"


def from_report(text):
    """A report's name read back: code page 437, and each escape as what it stands for."""
    def one(m):
        return chr(int(m.group(1), 16)) if m.group(1) else chr(0xDC00 + int(m.group(2), 16))
    return re.sub(r"<U\+([0-9A-F]{4,6})>|<0x([0-9A-F]{2})>", one, text.decode("cp437"))


class NamesTest(ProgramTest):
    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.root, "out.txt")

    def fresh_archive(self):
        """An empty drive C: with C:\\Z\\Ärger.zip and a new window for the next case."""
        self.fresh_run()
        os.makedirs(self.host("Z"))
        entries = [Entry(name=n, method=0, packed=EICAR, data=EICAR, flags=f)
                   for n, f, *_ in NAMES]
        with open(self.host("Z", "Ärger.zip"), "wb") as f:
            f.write(build_zip(entries))

    def env(self, **extra):
        return super().env(ARCHEX_CLAMAV_DB="none", **extra)

    def lines_of(self, data):
        """The output's lines: every one ends in CR LF."""
        self.assertNotRegex(data, b"(?<!\r)\n")
        return data.split(b"\r\n")

    def expect_console(self, text, utf8):
        """PKUNZIP's and SCAN's lines for every name, as the locale shows them."""
        drive = "C:\\Z\\ÄRGER" if utf8 else "C:\\Z\\?RGER"
        self.assertIn(f"Archive:  {drive}.ZIP", text)
        for _, _, made_utf8, made_c, scan_utf8, scan_c, _ in NAMES:
            self.assertIn("Extracting: " + (made_utf8 if utf8 else made_c), text)
            self.assertIn(f"{drive}\\{scan_utf8 if utf8 else scan_c}{SIGNATURE}", text)

    def expect_report(self, marker):
        with open(self.host("Z", "ÄRGER", "ARX.RPT"), "rb") as f:
            lines = self.lines_of(f.read())
        for *_, report in NAMES:
            self.assertIn(b"C:\\Z\\\x8eRGER\\" + report + SIGNATURE.encode(), lines)
        if marker:  # archex's marker line names the archive in the code page too
            self.assertIn(b"\r***  \x8eRGER  ***", lines)
        # Code page 437 throughout: no UTF-8 form of a name, no control byte but the CR LF and
        # the marker line's CR.
        body = b"".join(lines).replace(b"\r***", b"***")
        self.assertNotIn("Ä".encode(), body)
        self.assertEqual([b for b in body if b < 0x20 or b == 0x7f], [])
        # A host name the code page cannot spell is found again from its escaped form.
        for *_, report in NAMES:
            m = re.search(rb"\((.*)\)$", report)
            if m:
                host = from_report(m.group(1))
                self.assertTrue(os.path.exists(self.host("Z", "ÄRGER", host)), host)
        return lines

    def test_a_terminal_shows_the_names_in_the_locales_encoding(self):
        # A DOS user at the interpreter's prompt, in the folder to unpack into.
        interpreter = os.path.join(BUILD_DIR, "zdrive", "COMMAND.COM")
        reports = []
        for locale, utf8 in (("C.UTF-8", True), ("C", False)):
            with self.subTest(locale=locale):
                self.fresh_archive()
                os.makedirs(self.host("Z", "ÄRGER"))
                self.tmux = harness.Tmux(100, 50)
                self.tmux.start([interpreter], env=self.env(LC_ALL=locale),
                                cwd=self.host("Z", "ÄRGER"))
                self.tmux.wait_text(">")
                self.tmux.type("PKUNZIP C:\\Z\\ÄRGER")
                self.tmux.keys("Enter")
                self.tmux.wait_text("file(s) unpacked")
                self.tmux.type("SCAN /REPORT ARX.RPT *.*")
                self.tmux.keys("Enter")
                screen = self.tmux.wait_text("Summary:", timeout=60)
                self.tmux.type("EXIT")
                self.tmux.keys("Enter")
                self.assertEqual(self.tmux.wait_exit(), 0)
                self.assertIn("C:\\Z\\ÄRGER>" if utf8 else "C:\\Z\\?RGER>", screen.text())
                self.expect_console(screen.text(), utf8)
                reports.append(self.expect_report(marker=False))
        # The report does not depend on the locale (only its start time and command would).
        self.assertEqual([ln for ln in reports[0] if not ln.startswith(b"Started:")],
                         [ln for ln in reports[1] if not ln.startswith(b"Started:")])

    def test_redirected_output_takes_every_line_in_cr_lf_and_the_locales_encoding(self):
        for locale, utf8 in (("C.UTF-8", True), ("C", False)):
            with self.subTest(locale=locale):
                self.fresh_archive()
                self.run_shell(f"{shquote(program('archex'))} 'C:\\Z' > {shquote(self.out)}; "
                               "echo DONE", LC_ALL=locale)
                self.tmux.wait_text("DONE", timeout=60)
                with open(self.out, "rb") as f:
                    data = f.read()
                lines = self.lines_of(data)
                self.assertIn(b"PKUNZIP: 7 file(s) unpacked, 0 skipped, 0 renamed", lines)
                self.assertIn(b"Summary: 7 files scanned, 7 infected, 0 not fully scanned, "
                              b"0 damaged or unreadable.", lines)
                text = data.decode("utf-8" if utf8 else "ascii")
                self.expect_console(text, utf8)
                # Nothing from an archive reaches the output as a control or an override.
                self.assertEqual(re.findall("[\x00-\x09\x0b\x0c\x0e-\x1f\x7f-\x9f\u202a-\u202e"
                                            "\u2066-\u2069\u200e\u200f]", text), [])
                self.expect_report(marker=True)


if __name__ == "__main__":
    unittest.main()
