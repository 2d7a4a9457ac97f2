"""End-to-end tests of whole runs of archex and archex-batch over real ZIP archives, with the real
command interpreter, PKUNZIP and SCAN of drive Z: in a real terminal: what is unpacked, the
reports, the commands the interpreter receives, a second run over a processed directory, the
batch scan's command length, and Ctrl+Break between and during child programs."""

import io
import json
import os
import shutil
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from zipmethods import zipbuild  # noqa: E402
from zipmethods.shrink import shrink_literals  # noqa: E402

INVALID_LINE_1 = "*   YOU HAVE ENTERED AN INVALID DIR   *"
KEY_WAIT = "Hit any key to return to system"

# What each archive unpacks to. PKUNZIP drops the folders inside an archive.
UNPACKED = {
    "BAD": {"INNER.ZIP", "README.TXT"},
    "CLEAN": {"A.TXT"},
    "MORE": {"B.TXT", "C.DAT"},
}


def make_archives(folder):
    """Three archives: BAD holds the antivirus test file inside a nested archive, CLEAN and MORE
    are clean."""
    os.makedirs(folder, exist_ok=True)
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("EICAR.COM", harness.EICAR)
    harness.make_zip(os.path.join(folder, "BAD.ZIP"),
                     {"INNER.ZIP": inner.getvalue(), "README.TXT": b"nested test file\r\n"})
    harness.make_zip(os.path.join(folder, "CLEAN.ZIP"), {"A.TXT": b"clean\r\n"})
    harness.make_zip(os.path.join(folder, "MORE.ZIP"),
                     {"B.TXT": b"more\r\n", "SUB/C.DAT": bytes(range(256)) * 4})


def snapshot(folder):
    """Every file and folder under folder with its size and modification time."""
    out = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            st = os.stat(os.path.join(parent, name))
            out[os.path.relpath(os.path.join(parent, name), folder)] = (st.st_size, st.st_mtime_ns)
    return out


def archive_order(commands):
    """The archive names in the order the unzip commands named them."""
    return [c.rsplit("\\", 1)[1] for c in commands if c.upper().startswith("/C PKUNZIP ")]


class ScanTest(harness.ProgramTest):

    def zips(self, *parts):
        return self.host("ZIPS", *parts)

    def run_to_end(self, name, target="C:\\ZIPS", **env):
        self.run_program(name, target, **env)
        self.wait_screen_cleared()

    def assert_unpacked(self, folder, names):
        for archive in names:
            files = set(os.listdir(os.path.join(folder, archive))) - {"ARX.RPT", ".PKUNZIP.REC",
                                                                      ".PKUNZIP.BYT"}
            self.assertEqual(files, UNPACKED[archive], archive)

    def second_run_changes_nothing(self, name, log):
        """A second run over the processed ZIPS: the invalid-directory alert at the first
        archive's subdirectory, nothing unpacked or scanned, the listing file gone."""
        before = snapshot(self.zips())
        logged = len(self.read_lines(log))
        self.new_window()
        self.run_program(name, "C:\\ZIPS", COMSPEC="C:\\LOG.COM")
        self.tmux.wait_text(INVALID_LINE_1)
        self.cut_pause_short()
        self.wait_screen_cleared()
        self.assertEqual(self.read_lines(log)[logged:], ["/C dir C:\\ZIPS\\*.zip >\\dl.txt"])
        self.assertEqual(snapshot(self.zips()), before)
        self.assertEqual(sorted(os.listdir(self.drive_c)), ["LOG.COM", "ZIPS"])
        self.assertEqual(self.exit_dir(), self.zips())

    def test_archex_unpacks_and_scans_each_archive(self):
        make_archives(self.zips())
        log = self.logging_interpreter()
        self.run_to_end("archex", COMSPEC="C:\\LOG.COM")
        commands = self.read_lines(log)
        order = archive_order(commands)
        self.assertEqual(sorted(order), ["BAD", "CLEAN", "MORE"])
        expected = ["/C dir C:\\ZIPS\\*.zip >\\dl.txt"]
        for i, archive in enumerate(order):
            if i == 0:  # lower case for the first archive only
                expected += [f"/C pkunzip C:\\ZIPS\\{archive}",
                             "/C scan /nomem/a/BELL/REPORT ARX.RPT *.*"]
            else:
                expected += [f"/C PKUNZIP C:\\ZIPS\\{archive}",
                             "/C SCAN /NOMEM/A/BELL/REPORT ARX.RPT *.*"]
        self.assertEqual(commands, expected)
        self.assert_unpacked(self.zips(), order)
        for archive in order:
            report = self.read_bytes(self.zips(archive, "ARX.RPT"))
            marker = b"\r***  " + archive.encode() + b"  ***\r\n"
            self.assertTrue(report.endswith(marker), report)
            scanner_part = report[:-len(marker)]
            self.assertIn(b"Summary:", scanner_part)
            self.assertNotIn(b"***", scanner_part)  # one marker line, at the end
            infected = [line for line in scanner_part.split(b"\r\n") if b"infected by" in line]
            if archive == "BAD":
                self.assertEqual(len(infected), 1, report)
                self.assertIn(b"INNER.ZIP", infected[0])
                self.assertIn(b"EICAR", infected[0])
            else:
                self.assertEqual(infected, [], report)
        self.assertEqual(sorted(os.listdir(self.drive_c)), ["LOG.COM", "ZIPS"])  # no \DL.TXT
        self.assertEqual(self.exit_dir(), self.zips())
        self.second_run_changes_nothing("archex", log)

    def test_archex_batch_unpacks_all_then_scans_once(self):
        make_archives(self.zips())
        log = self.logging_interpreter()
        self.run_to_end("archex-batch", COMSPEC="C:\\LOG.COM")
        commands = self.read_lines(log)
        order = archive_order(commands)
        self.assertEqual(sorted(order), ["BAD", "CLEAN", "MORE"])
        self.assertEqual(commands, ["/C dir C:\\ZIPS\\*.zip >\\dl.txt",
                                    f"/C pkunzip C:\\ZIPS\\{order[0]}",
                                    f"/C PKUNZIP C:\\ZIPS\\{order[1]}",
                                    f"/C PKUNZIP C:\\ZIPS\\{order[2]}",
                                    "/C SCAN C:\\ZIPS\\ /SUB /REPORT C:\\ZIPS\\ARX.RPT /RPTCOR "
                                    "/NOMEM"])
        self.assert_unpacked(self.zips(), order)
        for archive in order:
            self.assertNotIn("ARX.RPT", os.listdir(self.zips(archive)))
        report = self.read_bytes(self.zips("ARX.RPT"))
        self.assertNotIn(b"***", report)  # no marker lines
        infected = [line for line in report.split(b"\r\n") if b"infected by" in line]
        self.assertIn(b"C:\\ZIPS\\BAD\\INNER.ZIP: infected by", b"\n".join(infected))
        self.assertTrue(all(b"EICAR" in line for line in infected), report)
        self.assertEqual(sorted(os.listdir(self.drive_c)), ["LOG.COM", "ZIPS"])
        self.assertEqual(self.exit_dir(), self.zips())
        self.second_run_changes_nothing("archex-batch", log)

    def test_archex_batch_scan_command_length(self):
        # The batch scan command is 41 bytes plus twice the directory prefix: a target of 40
        # characters still fits in 124, one of 41 (up to 105, where the listing command stops
        # fitting) makes it fail after all the unpacking, and the error-trap handler's delete of
        # the listing file, already gone, ends the run with the fatal error report.
        for length in (40, 41, 105):
            with self.subTest(length=length):
                self.fresh_run()
                parts = deep_folder(length)
                target = "C:\\" + "\\".join(parts)
                self.assertEqual(len(target), length)
                folder = self.host(*parts)
                make_archives(folder)
                log = self.logging_interpreter()
                self.run_program("archex-batch", target, COMSPEC="C:\\LOG.COM")
                if length == 40:
                    self.wait_screen_cleared()
                    self.assertIn("ARX.RPT", os.listdir(folder))
                    self.assertTrue(self.read_lines(log)[-1].startswith("/C SCAN "))
                    continue
                screen = self.tmux.wait_text(KEY_WAIT)
                self.assertRegex(screen.text(), r"\nFile not found in line 700 of module ARX2     "
                                 r"at address [0-9A-F]{4}:[0-9A-F]{4}\n\nHit any key")
                self.assertNotIn(INVALID_LINE_1, screen)
                self.tmux.keys("Enter")
                self.assertEqual(self.tmux.wait_exit(), 0)
                commands = self.read_lines(log)
                self.assertEqual(len(commands), 4)  # the listing and three unzips, no scan
                self.assert_unpacked(folder, archive_order(commands))
                self.assertNotIn("ARX.RPT", os.listdir(folder))
                self.assertEqual(sorted(os.listdir(self.drive_c)), sorted(["LOG.COM", parts[0]]))

    def test_relative_target_dir(self):
        # ZIPS from the root: the listing and the first subdirectory are found from the start
        # directory, but the unzip command names ZIPS\AAA from inside C:\ZIPS\AAA, and the
        # second archive's change to ZIPS fails there: the invalid-directory alert.
        for name in ("archex", "archex-batch"):
            with self.subTest(name):
                self.fresh_run()
                os.makedirs(self.zips())
                harness.make_zip(self.zips("AAA.ZIP"), {"A.TXT": b"a\r\n"})
                harness.make_zip(self.zips("BBB.ZIP"), {"B.TXT": b"b\r\n"})
                log = self.logging_interpreter()
                self.run_program(name, "zips", COMSPEC="C:\\LOG.COM")
                self.tmux.wait_text(INVALID_LINE_1)
                self.cut_pause_short()
                self.wait_screen_cleared()
                expected = ["/C dir ZIPS\\*.zip >\\dl.txt", "/C pkunzip ZIPS\\AAA"]
                if name == "archex":
                    expected.append("/C scan /nomem/a/BELL/REPORT ARX.RPT *.*")
                self.assertEqual(self.read_lines(log), expected)
                self.assertEqual(sorted(os.listdir(self.zips())), ["AAA", "AAA.ZIP", "BBB.ZIP"])
                # The unzip found no archive there, and its record says so.
                record = self.read_bytes(self.zips("AAA", ".PKUNZIP.REC")).decode()
                self.assertIn("problem\tunreadable\tarchive\t\t\tpath not found\n", record)
                if name == "archex":  # the report names the archive as not examined
                    self.assertEqual(sorted(os.listdir(self.zips("AAA"))),
                                     [".PKUNZIP.REC", "ARX.RPT"])
                    report = self.read_bytes(self.zips("AAA", "ARX.RPT"))
                    self.assertIn(b"C:\\ZIPS\\AAA\\ZIPS\\AAA.ZIP: not fully scanned: the "
                                  b"archive could not be read (path not found)\r\n", report)
                    self.assertTrue(report.endswith(b"\r***  AAA  ***\r\n"))
                else:
                    self.assertEqual(os.listdir(self.zips("AAA")), [".PKUNZIP.REC"])
                self.assertEqual(self.exit_dir(), self.zips("AAA"))  # where the failed step left it

    def hold_after_first_unzip(self, queue_keys):
        """A stand-in interpreter that, after the first archive's unzip, marks that it holds and
        waits (10 s at most). With queue_keys it switches the terminal's signal keys, flow
        control, line editing and echo off while it waits, for as long as it takes two bytes (a
        key chord) to arrive, and then puts the terminal's modes back: the keys stay queued, unread, as if typed in the
        moment after the child ended, for the program to find once it takes the keyboard back.
        Without it the terminal keeps its ordinary modes, so a Ctrl+Break reaches the child.
        Gives the log and the marker's host path."""
        marker = os.path.join(self.root, "holding")
        if queue_keys:
            until = ("python3 -c 'import fcntl, struct, sys, termios; "
                     "queued = fcntl.ioctl(0, termios.FIONREAD, bytes(4)); "
                     "sys.exit(struct.unpack(\"i\", queued)[0] < 2)'")
            hold = ("    saved=$(stty -g)\n"
                    "    stty -isig -icanon -echo -ixon\n")
            restore = "    stty \"$saved\"\n"
        else:
            until = "false"
            hold = restore = ""
        body = (hold + f"    touch {harness.shquote(marker)}\n"
                "    i=0\n"
                f"    until {until}; do\n"
                f"      i=$((i+1)); [ $i -le 200 ] || {{ echo held-to-the-end >> "
                f"{harness.shquote(os.path.join(self.root, 'commands.log'))}; break; }}\n"
                "      sleep 0.05\n"
                "    done\n" + restore)
        return self.logging_interpreter(after_first_unzip=body), marker

    def test_archex_ctrl_break_between_child_programs(self):
        make_archives(self.zips())
        log, marker = self.hold_after_first_unzip(queue_keys=True)
        self.run_program("archex", "C:\\ZIPS", COMSPEC="C:\\LOG.COM")
        harness.wait_until(lambda: os.path.exists(marker), what="the interpreter to hold")
        held = self.tmux.wait_text("file(s) unpacked")  # the unzip's output, to its last line
        row, col, _ = harness.cursor(self.tmux)
        self.assertIn("INNER.ZIP", held)
        self.tmux.keys("C-M-c")
        screen = self.tmux.wait_text(KEY_WAIT)
        # Taken at the Break poll of the scan step: the screen as the child left it, "*Break*"
        # at its cursor and the key wait on the next row.
        expected = list(held.rows)
        expected[row - 1] = (held.row(row)[:col - 1] + "*Break*").rstrip()
        expected[row] = KEY_WAIT
        self.assertEqual(screen.rows, expected)
        self.assertFalse(self.tmux.dead())
        self.tmux.keys("Enter")
        self.assertEqual(self.tmux.wait_exit(), 0)
        commands = self.read_lines(log)
        self.assertEqual(len(commands), 2, commands)  # the listing and the first unzip
        first = archive_order(commands)[0]
        self.assert_unpacked(self.zips(), [first])
        self.assertNotIn("ARX.RPT", os.listdir(self.zips(first)))
        self.assertEqual(sorted(os.listdir(self.zips())),
                         sorted([first, "BAD.ZIP", "CLEAN.ZIP", "MORE.ZIP"]))
        # The listing file stays, with the record by which the next run knows it for this one's.
        self.assertEqual(sorted(os.listdir(self.drive_c)),
                         [".archex-listing", "DL.TXT", "LOG.COM", "ZIPS"])
        self.assertIn(b"BAD", self.read_bytes(self.host("DL.TXT")))

    def test_archex_ctrl_break_after_a_child_that_filled_the_screen(self):
        # The unzip's output fills the screen and leaves the cursor on the bottom row, below the
        # text window of rows 1 to 24: a new line first scrolls that window up, the child's text
        # with it, and "*Break*" stands on row 24, the key wait on row 25.
        os.makedirs(self.zips())
        for name in ("MANY1", "MANY2"):  # whichever the listing gives first
            harness.make_zip(self.zips(name + ".ZIP"), {f"F{i:02d}.TXT": b"x" for i in range(30)})
        log, marker = self.hold_after_first_unzip(queue_keys=True)
        self.run_program("archex", "C:\\ZIPS", COMSPEC="C:\\LOG.COM")
        harness.wait_until(lambda: os.path.exists(marker), what="the interpreter to hold")
        held = self.tmux.wait_for(lambda s: "PKUNZIP: 30 file(s) unpacked" in s.row(24),
                                  what="the unzip's last line")
        self.assertEqual(harness.cursor(self.tmux)[:2], (25, 1))
        self.tmux.keys("C-M-c")
        screen = self.tmux.wait_text(KEY_WAIT)
        self.assertEqual(screen.rows, held.rows[1:24] + ["*Break*", KEY_WAIT])
        self.tmux.keys("Enter")
        self.assertEqual(self.tmux.wait_exit(), 0)
        self.assertEqual(len(self.read_lines(log)), 2)

    def test_archex_pause_between_child_programs_holds_the_next_step(self):
        make_archives(self.zips())
        log, marker = self.hold_after_first_unzip(queue_keys=True)
        self.run_program("archex", "C:\\ZIPS", COMSPEC="C:\\LOG.COM")
        harness.wait_until(lambda: os.path.exists(marker), what="the interpreter to hold")
        self.tmux.keys("C-M-s")  # Pause, queued until archex has the keyboard again
        # The raw mode of archex, not the interpreter's own, and the chord read.
        tty = self.tmux.tty()
        harness.wait_until(lambda: self.tmux.keyboard_taken() and
                           harness.tty_input_pending(tty) == 0,
                           what="archex to take the keyboard back")
        time.sleep(1.0)  # held at the start of the scan step: nothing more runs meanwhile
        self.assertEqual(len(self.read_lines(log)), 2)
        self.tmux.keys("C-M-s")  # Pause again goes on
        self.wait_screen_cleared()
        self.assertEqual(len(self.read_lines(log)), 7)
        self.assert_unpacked(self.zips(), UNPACKED)

    def test_archex_ctrl_break_while_a_child_runs_reaches_the_child(self):
        make_archives(self.zips())
        log, marker = self.hold_after_first_unzip(queue_keys=False)
        self.run_program("archex", "C:\\ZIPS", COMSPEC="C:\\LOG.COM")
        harness.wait_until(lambda: os.path.exists(marker), what="the interpreter to hold")
        self.tmux.keys("C-M-c")
        self.wait_screen_cleared()
        commands = self.read_lines(log)
        self.assertNotIn("held-to-the-end", commands)  # the child was interrupted
        self.assertEqual(len(commands), 7, commands)  # and archex went on to the end
        self.assert_unpacked(self.zips(), UNPACKED)
        self.assertEqual(self.exit_dir(), self.zips())

    def test_archex_batch_ctrl_break_between_steps_changes_nothing(self):
        make_archives(self.zips())
        log, marker = self.hold_after_first_unzip(queue_keys=True)
        self.run_program("archex-batch", "C:\\ZIPS", COMSPEC="C:\\LOG.COM")
        harness.wait_until(lambda: os.path.exists(marker), what="the interpreter to hold")
        self.tmux.keys("C-M-c")
        self.wait_screen_cleared()
        commands = self.read_lines(log)
        self.assertNotIn("held-to-the-end", commands)
        self.assertEqual(len(commands), 5, commands)
        self.assertTrue(commands[-1].startswith("/C SCAN "))
        self.assert_unpacked(self.zips(), UNPACKED)
        self.assertIn(b"EICAR", self.read_bytes(self.zips("ARX.RPT")))
        self.assertEqual(sorted(os.listdir(self.drive_c)), ["LOG.COM", "ZIPS"])
        self.assertEqual(self.exit_dir(), self.zips())

    def test_no_report_reads_clean_while_eicar_sits_in_an_entry_not_examined(self):
        # One row an archive whose EICAR lies where it is not simply unpacked; the report of
        # each (archex) and the one report (archex-batch) name it, and the result file agrees.
        rows = corpus_of_hidden_eicar(self.zips())
        clean = b"0 infected, 0 not fully scanned, 0 damaged or unreadable"
        results = self.host("results.jsonl")
        self.run_to_end("archex", ARCHEX_RESULT_FILE=results)
        verdicts = {}
        with open(results) as f:
            for line in f:
                o = json.loads(line)
                if o.get("type") == "archive":
                    verdicts[o["archive"]] = o["verdict"]
        for name in rows:
            with self.subTest(program="archex", archive=name):
                report = self.read_bytes(self.zips(name, "ARX.RPT"))
                self.assertNotIn(clean, report)
                self.assertIn(verdicts[name + ".ZIP"], ("infected", "not fully examined"))
        for name in rows:
            shutil.rmtree(self.zips(name))
        self.new_window()
        self.run_to_end("archex-batch")
        report = self.read_bytes(self.zips("ARX.RPT")).decode("latin-1")
        for name in rows:
            with self.subTest(program="archex-batch", archive=name):
                # A finding of the archive's record or of its folder, not of the archive file.
                self.assertRegex(report, r"(?m)^C:\\ZIPS\\%s((\.ZIP entry |\\)[^\r]*: "
                                         r"(infected|not fully scanned|damaged)|\.ZIP: not fully "
                                         r"scanned: the archive could not be read)" % name)


def corpus_of_hidden_eicar(folder):
    """Archives that each hide EICAR in one entry PKUNZIP cannot hand over as it is, or that only
    SCAN's own look into a nested ZIP finds; their names."""
    os.makedirs(folder, exist_ok=True)
    e = zipbuild.Entry
    shrunk = zipbuild.build_zip([e(b"E.COM", 1, shrink_literals(harness.EICAR), harness.EICAR)])
    rows = {
        "ENCFLAG": [e(b"E.COM", 0, harness.EICAR, harness.EICAR, flags=1)],
        "METHOD": [e(b"E.COM", 77, b"\x01\x02", harness.EICAR)],
        "CRC": [e(b"E.COM", 0, harness.EICAR, harness.EICAR, crc=1)],
        "NESTED": [e(b"IN.ZIP", 0, shrunk, shrunk)],
        "DIRDATA": [e(b"X/", 0, harness.EICAR, harness.EICAR)],
    }
    for name, entries in rows.items():
        zipbuild.write_zip(os.path.join(folder, name + ".ZIP"), entries)
    with open(os.path.join(folder, "NOTZIP.ZIP"), "wb") as f:
        f.write(b"not an archive " + harness.EICAR)
    return sorted(list(rows) + ["NOTZIP"])


def deep_folder(length):
    """Folder names on drive C: whose path C:\\A\\B... is length characters long."""
    parts = []
    left = length - len("C:")
    while left > 0:
        size = min(8, left - 1)
        if left - 1 - size == 1:  # a last part of no characters cannot be: shorten this one
            size -= 1
        parts.append(chr(ord("A") + len(parts)) * size)
        left -= 1 + size
    return parts


if __name__ == "__main__":
    unittest.main()
