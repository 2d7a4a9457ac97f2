#!/usr/bin/env python3
"""End-to-end checks of SCAN.EXE with the signature database of drive Z:.

Files are built here: the EICAR test file from its standard 68-byte string, archives with
Python's zipfile. Each case runs the scanner as the command interpreter starts it (the tail as one
argument, the DOS current directory as working directory, drive C: from ARCHEX_DRIVES).
Usage: scan_test.py PATH/TO/SCAN.EXE [BUILD_DIR]  (with BUILD_DIR, the installed tree is checked)
"""

import atexit
import fcntl
import io
import json
import lzma
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from zipmethods.sample_data import EICAR  # noqa: E402
from zipmethods import implode, reduce, shrink, zipbuild  # noqa: E402
import make_layers_corpus as layers  # noqa: E402

SCAN = None
BUILD_DIR = None


def sanitized():
    """Whether SCAN comes from a build with the sanitizers (BUILD_DIR given, else guessed from
    SCAN's place in a build tree)."""
    build = BUILD_DIR or os.path.dirname(os.path.dirname(SCAN))
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            return "ARCHEX_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def readable_copy(scan):
    """SCAN.EXE and its signature database copied into a folder every user may read, for runs as
    nobody: the build folder may lie below a folder that only root may enter."""
    folder = tempfile.mkdtemp(prefix="scan-zdrive-")
    atexit.register(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    here = os.path.dirname(scan)
    shutil.copy2(scan, folder)
    shutil.copytree(os.path.join(here, "SCANDB"), os.path.join(folder, "SCANDB"))
    for parent, dirs, files in os.walk(folder):
        for d in dirs:
            os.chmod(os.path.join(parent, d), 0o755)
        for f in files:
            os.chmod(os.path.join(parent, f), 0o755)
    return os.path.join(folder, os.path.basename(scan))
EICAR_SIG = "Archex.Test.EICAR.UNOFFICIAL"
TEST_ONLY = "Only the test signatures of Z:\\SCANDB were used: this is not a virus scan."
CLEAN_COUNTS = "0 infected, 0 not fully scanned, 0 damaged or unreadable"


zip_of = zipbuild.zipfile_bytes


def record_line(*fields):
    """One line of PKUNZIP's unpacking record, fields escaped as the record escapes them."""
    def esc(f):
        return (f.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
                .replace("\r", "\\r"))
    return "\t".join(esc(f) for f in fields) + "\n"


def sections(lines):
    """A report cut into its header, its finding lines, its summary and what follows it."""
    blank = lines.index("")
    at = next(i for i, l in enumerate(lines) if l.startswith("Summary: "))
    return lines[:blank], lines[blank + 1:at - 1], lines[at], lines[at + 1:]


shrink_literals = shrink.shrink_literals
zip_lzma = layers.zip_lzma


def layer_findings_hold(test, found):
    """Every row of the layers corpus, scanned in C:\\TEMP\\FOO, reads as the row says."""
    for row in layers.ROWS:
        with test.subTest(archive=row.archive):
            line = [l for l in found if l.startswith("C:\\TEMP\\FOO\\%s: " % row.archive)]
            if row.expect == "clean":
                test.assertEqual(line, [])
                continue
            test.assertEqual(len(line), 1, found)
            test.assertIn(": %s" % row.expect, line[0])
            test.assertIn(row.text, line[0])


# ZIPs whose one entry holds the EICAR test file packed with a method nobody decodes, so that
# SCAN's line names the entry: a name in code page 437, the same name under the UTF-8 flag, a
# bidirectional override and an escape sequence, and (DEEP.ZIP) the first ZIP once more inside a
# ZIP, where the engine in the process names the ZIP between. Each row: the archive; the entry's
# stored name and flags; how the line names it on a UTF-8 console, on the C locale's, and in the
# report (code page 437).
NESTED_NAMES = [
    ("CP.ZIP", b"\x8ex.com", 0, "Äx.com", "?x.com", b"\x8ex.com"),
    ("U8.ZIP", "Äx.com".encode(), 0x800, "Äx.com", "?x.com", b"\x8ex.com"),
    ("BIDI.ZIP", "evil\u202etxt.com".encode(), 0x800, "evil?txt.com", "evil?txt.com",
     b"evil<U+202E>txt.com"),
    ("CTL.ZIP", b"ctl\x1b[2J.com", 0, "ctl?[2J.com", "ctl?[2J.com", b"ctl<U+001B>[2J.com"),
    ("DEEP.ZIP", None, 0, "ÄN.ZIP/Äx.com", "?N.ZIP/?x.com", b"\x8eN.ZIP/\x8ex.com"),
]


def nested_name_archives(folder):
    """Writes the archives of NESTED_NAMES into folder."""
    def one(name, flags):
        return zipbuild.build_zip([zipbuild.Entry(name, 77, zlib.compress(EICAR), EICAR,
                                                  flags=flags)])
    for archive, name, flags, *_ in NESTED_NAMES:
        data = one(name, flags) if name is not None else zipbuild.build_zip(
            [zipbuild.Entry(b"\x8eN.ZIP", 0, one(b"\x8ex.com", 0), one(b"\x8ex.com", 0))])
        with open(os.path.join(folder, archive), "wb") as f:
            f.write(data)


def nested_name_line(archive, shown):
    return ("C:\\TEMP\\FOO\\%s: not fully scanned: a file inside, %s, is packed with method 77, "
            "which cannot be decoded" % (archive, shown))


class ScanTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.foo = os.path.join(self.root, "TEMP", "FOO")
        os.makedirs(self.foo)
        self.results = os.path.join(self.root, "results.jsonl")

    def tearDown(self):
        shutil.rmtree(self.root)

    def put(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def env(self, extra=None):
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        full_env["ARCHEX_DRIVES"] = "C=" + self.root
        full_env["ARCHEX_CLAMAV_DB"] = "none"  # the system database would make results vary
        full_env["ARCHEX_RESULT_FILE"] = self.results
        full_env["LC_ALL"] = "C.UTF-8"
        full_env.update(extra or {})
        return full_env

    def scan(self, tail, cwd=None, env=None):
        p = subprocess.run([SCAN, tail], cwd=cwd or self.foo, env=self.env(env),
                           capture_output=True, timeout=120)
        out = p.stdout.decode("utf-8", "surrogateescape")
        # Lines end in CR LF, as DOS programs end them, also in a pipe.
        self.assertNotRegex(out, "(?<!\r)\n")
        return p.returncode, out.replace("\r\n", "\n")

    def result_objects(self):
        if not os.path.exists(self.results):
            return []
        with open(self.results, "rb") as f:
            objects = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
        os.remove(self.results)
        return objects

    def write_record(self, rel, *lines):
        with open(os.path.join(self.root, rel, ".PKUNZIP.REC"), "a", encoding="utf-8") as f:
            f.write("".join(lines))

    def report_lines(self, rel="TEMP/FOO/ARX.RPT"):
        """The report's lines, every one ended by CR LF."""
        with open(os.path.join(self.root, rel), "rb") as f:
            data = f.read()
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        return data.decode("latin-1").split("\r\n")[:-1]

    def report(self, rel="TEMP/FOO/ARX.RPT"):
        """The report's lines, of a report SCAN finished."""
        with open(os.path.join(self.root, rel), "rb") as f:
            self.assertNotIn(b"\x1a", f.read())
        return self.report_lines(rel)

    def test_per_archive_command_finds_plain_and_nested_eicar(self):
        self.put("TEMP/FOO/EICAR.COM", EICAR)
        self.put("TEMP/FOO/CLEAN.TXT", b"nothing here\r\n")
        inner = zip_of([("deep/e.com", EICAR)])
        self.put("TEMP/FOO/nested archive.zip", zip_of([("inner.zip", inner)]))
        self.put("TEMP/FOO/HASHED.DAT", b"ARCHEX HASH TEST FILE\r\n")
        self.put("TEMP/FOO/ARX.RPT", b"an old report with " + EICAR)
        rc, out = self.scan("/nomem/a/BELL/REPORT ARX.RPT *.*")
        self.assertEqual(rc, 1, out)
        lines = self.report()
        self.assertRegex(lines[0], r"^ARCHEX SCAN 1.0 with the ClamAV [\d.]+ engine$")
        self.assertRegex(lines[1], r"^Signatures: \d+$")
        self.assertRegex(lines[2], r"^Database: Z:\\SCANDB \(ARCHEX test signatures 1 .*\)$")
        self.assertEqual(lines[3], TEST_ONLY)
        self.assertEqual(lines[4], "Command: SCAN /nomem/a/BELL/REPORT ARX.RPT *.*")
        self.assertRegex(lines[5], r"^Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(lines[6], "")
        self.assertEqual(lines[7:], [
            # The old file of the report's name is examined before the report replaces it.
            "C:\\TEMP\\FOO\\ARX.RPT: infected by " + EICAR_SIG,
            "C:\\TEMP\\FOO\\EICAR.COM: infected by " + EICAR_SIG,
            "C:\\TEMP\\FOO\\HASHED.DAT: infected by Archex.Test.Hash.UNOFFICIAL",
            "C:\\TEMP\\FOO\\NESTED~1.ZIP (nested archive.zip): infected by " + EICAR_SIG,
            "",
            "Summary: 5 files scanned, 4 infected, 0 not fully scanned, 0 damaged or unreadable.",
            TEST_ONLY,  # said again where the eye lands last
        ])
        self.assertNotIn("\a", out)  # the bell goes to the terminal, never into the output
        self.assertIn("Scanning 1: C:\\TEMP\\FOO\\CLEAN.TXT\n", out)

    def test_clean_directory_is_clean(self):
        self.put("TEMP/FOO/README.TXT", b"plain text\r\n")
        self.put("TEMP/FOO/DATA.ZIP", zip_of([("a.txt", b"a" * 1000), ("b/c.txt", b"c")]))
        rc, out = self.scan("/NOMEM/A/BELL/REPORT ARX.RPT *.*")
        self.assertEqual(rc, 0, out)
        self.assertNotIn("\a", out)
        self.assertEqual(sections(self.report())[1:], (
            [], "Summary: 2 files scanned, 0 infected, 0 not fully scanned, "
                "0 damaged or unreadable.", [TEST_ONLY]))

    def test_what_cannot_be_examined_in_full_is_never_clean(self):
        self.put("TEMP/FOO/BIG.BIN", b"x" * 5000)
        self.put("TEMP/FOO/DEEP.ZIP", zip_of([("in.zip", zip_of([("e.com", EICAR)]))]))
        src = os.path.join(self.root, "s.txt")
        self.put("s.txt", b"secret data")
        subprocess.run(["zip", "-q", "-j", "-P", "pw", os.path.join(self.foo, "ENC.ZIP"), src],
                       check=True)
        rc, out = self.scan("/NOMEM/A/REPORT ARX.RPT *.*",
                            env={"ARCHEX_SCAN_MAX_FILESIZE": "4000",
                                 "ARCHEX_SCAN_MAX_RECURSION": "1"})
        self.assertEqual(rc, 2, out)
        found = sections(self.report())[1]
        self.assertEqual(len(found), 3, found)
        self.assertRegex(found[0], r"^C:\\TEMP\\FOO\\BIG.BIN: not fully scanned: larger than "
                                   r"the scan size limit \(Heuristics.Limits.Exceeded")
        self.assertRegex(found[1], r"^C:\\TEMP\\FOO\\DEEP.ZIP: not fully scanned: archives "
                                   r"nested deeper than the scan limit")
        self.assertRegex(found[2], r"^C:\\TEMP\\FOO\\ENC.ZIP: not fully scanned: encrypted")

    def test_what_was_found_clean_before_reads_as_the_same_bytes_would_alone(self):
        # The engine remembers what it found clean; a member met again in B.ZIP, after A.ZIP,
        # is passed over only where examining it again would find it clean too.
        member = zip_of([("IN.ZIP", zip_of([("T.TXT", b"plain text\r\n")]))])
        packed = zip_of([("D.LZMA", lzma.compress(b"d" * 100_000, format=lzma.FORMAT_ALONE))],
                        zipfile.ZIP_STORED)
        more = lzma.compress(b"e" * 100_000, format=lzma.FORMAT_ALONE)
        cases = [
            # Found clean nearer the top; deeper down the nesting limit is met inside it.
            ("deeper", {"ARCHEX_SCAN_MAX_RECURSION": "4"}, zip_of([("M.ZIP", member)]),
             zip_of([("Z.ZIP", zip_of([("M.ZIP", member)]))]),
             "archives nested deeper than the scan limit"),
            # What SCAN decodes inside it counts against the bound of the whole file it is in.
            ("bound", {"ARCHEX_SCAN_MAX_SCANSIZE": "150K"}, zip_of([("M.ZIP", packed)]),
             zip_of([("M.ZIP", packed), ("E.LZMA", more)], zipfile.ZIP_STORED),
             "past the scan size limit of the whole file"),
            # A member passed over is that member alone: the rest of the archive is examined.
            ("the rest", {}, zip_of([("T.TXT", b"plain text\r\n" * 50)]),
             zip_of([("T.TXT", b"plain text\r\n" * 50), ("EICAR.COM", EICAR)]), "infected by"),
        ]
        for name, limits, first, second, why in cases:
            with self.subTest(name):
                env = dict(limits, ARCHEX_SCAN_THREADS="1")
                self.put("TEMP/FOO/B.ZIP", second)
                self.scan("/NOMEM/REPORT ARX.RPT B.ZIP", env=env)
                alone = sections(self.report())[1]
                self.assertEqual(len(alone), 1, alone)
                self.assertIn(why, alone[0])
                self.put("TEMP/FOO/A.ZIP", first)
                rc, out = self.scan("/NOMEM/REPORT ARX.RPT A.ZIP B.ZIP", env=env)
                self.assertIn("Scanning 2: C:\\TEMP\\FOO\\B.ZIP", out)
                self.assertEqual(sections(self.report())[1], alone)
                os.remove(os.path.join(self.foo, "A.ZIP"))

    def test_an_engine_that_gives_up_on_files_vouches_for_none(self):
        # No memory file system has room for so large a scan size limit, so the engine works in
        # TMPDIR, which is missing: it makes no temporary folder, gives up on every file and
        # still answers clean.
        self.put("TEMP/FOO/CLEAN.TXT", b"nothing here\r\n")
        self.put("TEMP/FOO/EICAR.COM", EICAR)
        rc, out = self.scan("/NOMEM/REPORT ARX.RPT *.*",
                            env={"ARCHEX_SCAN_MAX_SCANSIZE": "4000G", "XDG_RUNTIME_DIR": "",
                                 "TMPDIR": os.path.join(self.root, "missing")})
        self.assertEqual(rc, 2, out)
        found, summary = sections(self.report())[1:3]
        self.assertEqual(len(found), 2, found)
        for line, name in zip(found, ["CLEAN.TXT", "EICAR.COM"]):
            self.assertRegex(line, r"^C:\\TEMP\\FOO\\%s: not fully scanned: not scanned: the "
                                   r"engine could not work \(Can't create temporary directory"
                             % re.escape(name))
        self.assertIn("2 not fully scanned", summary)

    def test_batch_command_descends_and_examines_only_the_old_report(self):
        self.put("TEMP/FOO/CLEAN.TXT", b"clean")
        self.put("TEMP/BAR/SUB/VIRUS.COM", EICAR)
        self.put("TEMP/ARX.RPT", EICAR)  # examined before it is replaced
        os.mkfifo(os.path.join(self.root, "TEMP", "BAR", "PIPE"))
        os.symlink("/etc", os.path.join(self.root, "TEMP", "FOO", "ETC"))
        tail = "C:\\TEMP\\ /SUB /REPORT C:\\TEMP\\ARX.RPT /RPTCOR /NOMEM"
        rc, out = self.scan(tail, cwd=os.path.join(self.root, "TEMP", "BAR"))
        self.assertEqual(rc, 1, out)
        self.assertEqual(sections(self.report("TEMP/ARX.RPT"))[1:3], ([
            "C:\\TEMP\\ARX.RPT: infected by " + EICAR_SIG,
            "C:\\TEMP\\BAR\\PIPE: damaged or unreadable: a FIFO, not a regular file: passed over",
            "C:\\TEMP\\BAR\\SUB\\VIRUS.COM: infected by " + EICAR_SIG,
            "C:\\TEMP\\FOO\\ETC: not fully scanned: link, not followed"],
            "Summary: 5 files scanned, 2 infected, 1 not fully scanned, 1 damaged or unreadable.",
        ))
        # Without /RPTCOR the file passed over is named all the same; without /SUB nothing below;
        # the report the run before wrote is clean.
        rc, out = self.scan("C:\\TEMP\\BAR /REPORT C:\\TEMP\\ARX.RPT")
        self.assertEqual(rc, 2, out)
        self.assertIn("C:\\TEMP\\BAR\\PIPE: damaged or unreadable", out)
        self.assertEqual(sections(self.report("TEMP/ARX.RPT"))[1:3], (
            ["C:\\TEMP\\BAR\\PIPE: damaged or unreadable: a FIFO, not a regular file: passed over"],
            "Summary: 2 files scanned, 0 infected, 0 not fully scanned, 1 damaged or unreadable."))

    def test_every_problem_of_the_unpacking_record_is_named_and_counted(self):
        # One row a kind: the problem as PKUNZIP records it, the line SCAN gives for it.
        A = "C:\\TEMP\\FOO.ZIP"
        rows = [
            (("not-unpacked", "entry", "EICAR.COM", "", "encrypted"),
             A + " entry EICAR.COM: not fully scanned: not unpacked (encrypted)"),
            (("partial", "entry", "BIG.DAT", "BIG.DAT", "larger than the bound"),
             A + " entry BIG.DAT: not fully scanned: only part unpacked, as "
                 "C:\\TEMP\\FOO\\BIG.DAT (larger than the bound)"),
            (("damaged", "entry", "X.COM", "X.COM", "CRC error"),
             A + " entry X.COM: damaged or unreadable: damaged (CRC error), kept as "
                 "C:\\TEMP\\FOO\\X.COM and scanned as it reads"),
            (("not-unpacked", "bytes", "100-300", "", "not examined: the disk is full"),
             A + " bytes 100-300: not fully scanned: not unpacked (not examined: the disk is "
                 "full)"),
            (("unreadable", "archive", "", "", "not a ZIP archive"),
             A + ": not fully scanned: the archive could not be read (not a ZIP archive)"),
            (("unreadable", "central-directory", "", "", "it breaks off"),
             A + " central directory: not fully scanned: the archive could not be read "
                 "(it breaks off)"),
            (("not-unpacked", "entry", "A\tB\x01", "", "a name it cannot use"),
             A + " entry A<U+0009>B<U+0001>: not fully scanned: not unpacked (a name it cannot "
                 "use)"),
            # Names that look like places are entries all the same.
            (("not-unpacked", "entry", "(NOTE)", "", "link"),
             A + " entry (NOTE): not fully scanned: not unpacked (link)"),
            (("not-unpacked", "entry", "bytes 1-2", "", "link"),
             A + " entry bytes 1-2: not fully scanned: not unpacked (link)"),
        ]
        notes = [
            (("unlisted", "entry", "OLD.PY (at byte 9)", "OLD.PY", "unpacked whole"),
             A + " entry OLD.PY (at byte 9): not listed in the archive's central directory; "
                 "unpacked whole as C:\\TEMP\\FOO\\OLD.PY, scanned with the folder's files"),
        ]
        rows_and_notes = rows[:3] + notes + rows[3:]
        lines = [record_line("begin", A, self.root + "/TEMP/FOO.ZIP")]
        lines += [record_line("problem", *fields) for fields, _ in rows_and_notes]
        lines += [record_line("end", "1"),
                  # A second run into the same folder, killed before its end line.
                  record_line("begin", "C:\\TEMP\\BAR.ZIP", self.root + "/TEMP/BAR.ZIP")]
        self.write_record("TEMP/FOO", *lines)
        self.put("TEMP/FOO/X.COM", b"kept although damaged")
        self.put("TEMP/FOO/OLD.PY", b"print('old')\n")
        rc, out = self.scan("/NOMEM/A/BELL/REPORT ARX.RPT *.*")
        self.assertEqual(rc, 2, out)
        _, found, summary, _ = sections(self.report())
        expected = [line for _, line in rows_and_notes] + [
            "C:\\TEMP\\BAR.ZIP: not fully scanned: the unpacking did not finish"]
        self.assertEqual(found, expected)
        # The record itself is never scanned as a file; the kept files are. A note counts as
        # nothing.
        self.assertEqual(summary, "Summary: 2 files scanned, 0 infected, 9 not fully scanned, "
                                  "1 damaged or unreadable.")
        # The report keeps the name findable; the console shows a stand-in for each control.
        for line in expected:
            self.assertIn(re.sub(r"<U\+[0-9A-F]{4,6}>", "?", line) + "\n", out)
        objects = self.result_objects()
        self.assertEqual([o["archive"] for o in objects], ["FOO.ZIP", "BAR.ZIP"])
        foo, bar = objects
        self.assertEqual(foo["not_unpacked"][0],
                         {"kind": "not-unpacked", "about": "entry", "entry": "EICAR.COM",
                          "file": "", "reason": "encrypted"})
        self.assertEqual(foo["not_unpacked"][3],
                         {"kind": "not-unpacked", "about": "bytes", "entry": "", "first": 100,
                          "last": 300, "file": "", "reason": "not examined: the disk is full"})
        self.assertEqual([(p["kind"], p["about"]) for p in foo["not_unpacked"]],
                         [fields[:2] for fields, _ in rows])
        self.assertEqual(foo["unlisted"], [{"entry": "OLD.PY (at byte 9)", "file": "OLD.PY"}])
        self.assertEqual((foo["unpacking_finished"], foo["files_unpacked"], foo["verdict"]),
                         (True, 1, "not fully examined"))
        self.assertEqual((bar["unpacking_finished"], bar["verdict"], bar["runs_in_folder"]),
                         (False, "not fully examined", 2))

    def test_files_the_record_names_that_the_scan_does_not_come_to_are_named(self):
        """Files unpacked and gone before the scan (deleted, or a folder in their place) are
        named; with a pattern that takes only some files nothing is expected of the others."""
        A = "C:\\TEMP\\FOO.ZIP"
        self.put("TEMP/FOO/HERE.TXT", b"still here")
        os.makedirs(os.path.join(self.foo, "NOWDIR.TXT"))
        self.write_record("TEMP/FOO", record_line("begin", A, self.root + "/TEMP/FOO.ZIP"),
                          *[record_line("file", n) for n in
                            ("HERE.TXT", "GONE.COM", "NOWDIR.TXT", "\u00c4RGER.TXT")],
                          record_line("end", "4"))
        gone = ": not fully scanned: not scanned: PKUNZIP unpacked it, but it is no longer there " \
               "as a file"
        rows = [  # the command tail, the finding lines, the verdict
            ("/NOMEM/A/BELL/REPORT ARX.RPT *.*",
             # The report is in the DOS code page throughout; no alias stands for the name.
             ["C:\\TEMP\\FOO\\GONE.COM" + gone, "C:\\TEMP\\FOO\\NOWDIR.TXT" + gone,
              "C:\\TEMP\\FOO\\\x8eRGER.TXT" + gone],
             "not fully examined"),
            ("/REPORT ARX.RPT *.TXT", [], "no virus database"),
        ]
        for tail, found_lines, verdict in rows:
            with self.subTest(tail=tail):
                if os.path.exists(os.path.join(self.foo, "ARX.RPT")):
                    os.remove(os.path.join(self.foo, "ARX.RPT"))  # else examined as a file
                rc, out = self.scan(tail)
                _, found, summary, _ = sections(self.report())
                self.assertEqual(found, found_lines, out)
                self.assertEqual(summary, "Summary: 1 files scanned, 0 infected, %d not fully "
                                          "scanned, 0 damaged or unreadable." % len(found_lines))
                [obj] = self.result_objects()
                self.assertEqual((obj["files_unpacked"], obj["files_scanned"], obj["verdict"]),
                                 (4, 1, verdict))
                self.assertEqual([f["host"] for f in obj["not_fully_scanned"]],
                                 [os.path.join(self.foo, n) for n in
                                  ("GONE.COM", "NOWDIR.TXT", "\u00c4RGER.TXT")][:len(found_lines)])
                self.assertEqual(rc, 2 if found_lines else 0, out)

    def test_an_empty_record_is_an_unpacking_that_did_not_finish(self):
        # A full disk as PKUNZIP began: the record was made, but not even its first line written.
        self.write_record("TEMP/FOO")
        rc, out = self.scan("/NOMEM/A/BELL/REPORT ARX.RPT *.*")
        self.assertEqual(rc, 2, out)
        _, found, _, _ = sections(self.report())
        self.assertEqual(found, ["the unpacking record in C:\\TEMP\\FOO: not fully scanned: the "
                                 "unpacking did not finish"])
        [obj] = self.result_objects()
        self.assertEqual((obj["type"], obj["unpacking_finished"], obj["verdict"]),
                         ("archive", False, "not fully examined"))

    def test_batch_scan_reads_the_record_of_every_folder(self):
        self.put("TEMP/FOO.ZIP", zip_of([("EICAR.COM", EICAR)]))
        self.put("TEMP/FOO/EICAR.COM", EICAR)
        self.write_record("TEMP/FOO", record_line("begin", "C:\\TEMP\\FOO.ZIP", "/h/FOO.ZIP"),
                          record_line("end", "1"))
        self.put("TEMP/BAR/A.TXT", b"clean")
        self.write_record("TEMP/BAR", record_line("begin", "C:\\TEMP\\BAR.ZIP", "/h/BAR.ZIP"),
                          record_line("problem", "not-unpacked", "entry", "V.COM", "", "method 6"),
                          record_line("end", "1"))
        self.put("TEMP/BAZ/B.TXT", b"clean")
        self.write_record("TEMP/BAZ", record_line("begin", "C:\\TEMP\\BAZ.ZIP", "/h/BAZ.ZIP"),
                          record_line("end", "1"))
        tail = "C:\\TEMP\\ /SUB /REPORT C:\\TEMP\\ARX.RPT /RPTCOR /NOMEM"
        rc, out = self.scan(tail, cwd=os.path.join(self.root, "TEMP", "BAZ"))
        self.assertEqual(rc, 1, out)
        _, found, summary, _ = sections(self.report("TEMP/ARX.RPT"))
        self.assertEqual(found, [
            "C:\\TEMP\\FOO.ZIP: infected by " + EICAR_SIG,
            "C:\\TEMP\\BAR.ZIP entry V.COM: not fully scanned: not unpacked (method 6)",
            "C:\\TEMP\\FOO\\EICAR.COM: infected by " + EICAR_SIG])
        self.assertEqual(summary, "Summary: 4 files scanned, 2 infected, 1 not fully scanned, "
                                  "0 damaged or unreadable.")
        objects = {o.get("archive", o["type"]): o for o in self.result_objects()}
        self.assertEqual(set(objects), {"scan", "FOO.ZIP", "BAR.ZIP", "BAZ.ZIP"})
        top, foo, bar, baz = (objects[k] for k in ("scan", "FOO.ZIP", "BAR.ZIP", "BAZ.ZIP"))
        # The folder of the archives themselves has no record: a "scan" object.
        self.assertEqual((top["folder_dos"], top["folder"], top["files_scanned"], top["verdict"]),
                         ("C:\\TEMP", os.path.join(self.root, "TEMP"), 1, "infected"))
        self.assertEqual(foo["infected"], [{"file": "C:\\TEMP\\FOO\\EICAR.COM",
                                            "host": os.path.join(self.foo, "EICAR.COM"),
                                            "signature": EICAR_SIG}])
        self.assertEqual((foo["archive_dos"], foo["archive_host"], foo["folder_dos"],
                          foo["folder"], foo["files_unpacked"], foo["verdict"]),
                         ("C:\\TEMP\\FOO.ZIP", "/h/FOO.ZIP", "C:\\TEMP\\FOO", self.foo, 1,
                          "infected"))
        self.assertEqual((bar["verdict"], bar["not_unpacked"][0]["entry"]),
                         ("not fully examined", "V.COM"))
        self.assertEqual((baz["verdict"], baz["infected"], baz["not_fully_scanned"],
                          baz["damaged"], baz["not_unpacked"], baz["test_signatures_only"]),
                         ("no virus database", [], [], [], [], True))

    def test_members_over_the_engines_size_limit_are_never_clean(self):
        def streamed_zip(name, size, stated=None):
            """A deflated member of size bytes of zeros and then EICAR, built as it streams;
            stated: the size its headers state instead of the real one."""
            comp = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed, crc, left = [], 0, size - len(EICAR)
            block = bytes(1 << 20)
            while left > 0:
                chunk = block[:min(left, len(block))]
                packed.append(comp.compress(chunk))
                crc = zlib.crc32(chunk, crc)
                left -= len(chunk)
            packed.append(comp.compress(EICAR) + comp.flush())
            crc = zlib.crc32(EICAR, crc)
            return zipbuild.build_zip([zipbuild.Entry(
                name.encode(), 8, b"".join(packed), b"", crc=crc,
                unpacked_size=size if stated is None else stated)])
        many = zip_of([("f%d.txt" % i, b"a" * 3000) for i in range(5)] + [("e.com", EICAR)])
        size_limit = {"ARCHEX_SCAN_MAX_FILESIZE": "100K"}
        rows = [
            ("OVER.ZIP", streamed_zip("big.bin", 300_000), size_limit,
             "not fully scanned: a file inside, big.bin, is larger than the scan size limit"),
            ("LIES.ZIP", streamed_zip("big.bin", 300_000, stated=100), size_limit,
             "not fully scanned: a file inside, big.bin, came out at "),
            ("UNDER.ZIP", streamed_zip("small.bin", 50_000), size_limit,
             "infected by " + EICAR_SIG),
            ("NESTED.ZIP", zip_of([("in.zip", streamed_zip("big.bin", 300_000))]), size_limit,
             "not fully scanned: a file inside, big.bin, is larger than the scan size limit"),
            ("MANY.ZIP", many, {"ARCHEX_SCAN_MAX_FILES": "3"},
             "not fully scanned: more files inside than the scan limit"),
            ("MUCH.ZIP", many, {"ARCHEX_SCAN_MAX_SCANSIZE": "8000"},
             "not fully scanned: more content than the scan size limit"),
        ]
        for name, data, env, text in rows:
            with self.subTest(archive=name):
                self.assertLess(len(data), 4000)
                for old in os.listdir(self.foo):
                    os.remove(os.path.join(self.foo, old))
                self.put("TEMP/FOO/" + name, data)
                rc, out = self.scan("/REPORT ARX.RPT *.*", env=env)
                found = sections(self.report())[1]
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith("C:\\TEMP\\FOO\\%s: %s" % (name, text)),
                                found[0])
                self.assertEqual(rc, 1 if "infected" in text else 2, out)

    def test_nested_zips_are_examined_in_every_method(self):
        # One row a method of the inner ZIP's entry that holds EICAR. The engine reads stored and
        # deflated entries itself; the others SCAN decodes; an unknown method is never clean.
        padded = b"abc" * 300 + EICAR + b"xyz" * 300  # so that no packed stream holds it plainly
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        rows = [
            ("STORED", zipbuild.Entry(b"E.COM", 0, padded, padded), "infected by " + EICAR_SIG),
            ("DEFLATED", zipbuild.Entry(b"E.COM", 8, comp.compress(padded) + comp.flush(), padded),
             "infected by " + EICAR_SIG),
            ("SHRUNK", zipbuild.Entry(b"E.COM", 1, shrink_literals(EICAR), EICAR),
             "infected by " + EICAR_SIG),
            ("LZMA", zipbuild.Entry(b"E.COM", 14, zip_lzma(padded), padded, flags=2),
             "infected by " + EICAR_SIG),
            ("XZ", zipbuild.Entry(b"E.COM", 95, lzma.compress(padded, format=lzma.FORMAT_XZ),
                                  padded), "infected by " + EICAR_SIG),
            ("UNKNOWN", zipbuild.Entry(b"E.COM", 77, b"\x01\x02\x03", EICAR),
             "not fully scanned: a file inside, in.zip/E.COM, is packed with method 77, which "
             "cannot be decoded"),
            ("BROKEN", zipbuild.Entry(b"E.COM", 14, b"\x09\x14\x05\x00garbage", EICAR),
             "not fully scanned: a file inside, in.zip/E.COM, cannot be decoded"),
        ]
        for name, entry, _ in rows:
            inner = zipbuild.build_zip([entry])
            self.put("TEMP/FOO/%s.ZIP" % name, zip_of([("in.zip", inner)]))
        # The old methods, from the tests' own encoders: the engine reads implode itself.
        for name, entry in [
                ("IMPLODED", zipbuild.Entry(b"E.COM", 6, implode.implode(padded), padded,
                                            flags=implode.implode_flags(True, True))),
                ("REDUCED1", zipbuild.Entry(b"E.COM", 2, reduce.reduce(padded, 1), padded)),
                ("REDUCED4", zipbuild.Entry(b"E.COM", 5, reduce.reduce(padded, 4), padded)),
                ("SHRUNK2", zipbuild.Entry(b"E.COM", 1, shrink.shrink(padded), padded))]:
            self.put("TEMP/FOO/%s.ZIP" % name, zip_of([("in.zip", zipbuild.build_zip([entry]))]))
            rows.append((name, None, "infected by " + EICAR_SIG))
        # PPMd, as 7-Zip packs it.
        self.put("E.COM", padded)
        ppmd = os.path.join(self.root, "ppmd.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", ppmd, os.path.join(self.root, "E.COM")],
                       check=True, stdout=subprocess.DEVNULL)
        with open(ppmd, "rb") as f:
            self.put("TEMP/FOO/PPMD.ZIP", zip_of([("in.zip", f.read())]))
        rows.append(("PPMD", None, "infected by " + EICAR_SIG))
        # Entries the inner ZIP's directory does not list: a local entry before the archive, and
        # an archive joined in front of another.
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        hidden = zipbuild.Entry(b"E.COM", 8, comp.compress(padded) + comp.flush(), padded)
        alone = zipbuild.build_zip([hidden])
        local_only = alone[:30 + len(hidden.name) + len(hidden.packed)]
        other = zipbuild.build_zip([zipbuild.Entry(b"A.TXT", 0, b"clean", b"clean")])
        for name, inner in [("UNLISTED", local_only + other), ("JOINED", alone + other)]:
            self.put("TEMP/FOO/%s.ZIP" % name, zip_of([("in.zip", inner)]))
            rows.append((name, None, "infected by " + EICAR_SIG))
        # A folder entry that holds data.
        comp = zlib.compressobj(9, zlib.DEFLATED, -15)
        folder = zipbuild.Entry(b"X/", 8, comp.compress(padded) + comp.flush(), padded)
        self.put("TEMP/FOO/DIRDATA.ZIP", zip_of([("in.zip", zipbuild.build_zip([folder]))]))
        rows.append(("DIRDATA", None, "infected by " + EICAR_SIG))
        # An entry whose local header gives its sizes in the zip64 form, as a streaming archiver
        # writes it: the engine passes over it in silence.
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
            with z.open("E.COM", "w", force_zip64=True) as f:
                f.write(padded)
        self.put("TEMP/FOO/ZIP64.ZIP", zip_of([("in.zip", buf.getvalue())]))
        rows.append(("ZIP64", None, "infected by " + EICAR_SIG))
        # Two levels down: a shrunk entry in a stored ZIP in a deflated ZIP in the file.
        deep = zipbuild.build_zip([zipbuild.Entry(b"E.COM", 1, shrink_literals(EICAR), EICAR)])
        self.put("TEMP/FOO/DEEP.ZIP", zip_of([("a.zip", zip_of([("b.zip", deep)],
                                                                zipfile.ZIP_STORED))]))
        rows.append(("DEEP", None, "infected by " + EICAR_SIG))
        rc, out = self.scan("/REPORT ARX.RPT *.*")
        found = sections(self.report())[1]
        for name, _, text in rows:
            with self.subTest(method=name):
                line = [l for l in found if l.startswith("C:\\TEMP\\FOO\\%s.ZIP: " % name)]
                self.assertEqual(len(line), 1, found)
                self.assertTrue(line[0].startswith("C:\\TEMP\\FOO\\%s.ZIP: %s" % (name, text)),
                                line[0])
        self.assertEqual(len(found), len(rows), found)
        self.assertEqual(rc, 1, out)

    def test_every_layer_the_engine_takes_apart_is_examined(self):
        # ZIPs of methods the engine cannot decode in the wrappers it opens, compressed files it
        # does not open, plain and wrapped, bytes between the entries of an inner ZIP, and clean
        # archives of the same shapes (scripts/make_layers_corpus.py).
        layers.build(self.foo)
        rc, out = self.scan("/REPORT ARX.RPT *.*")
        self.assertEqual(rc, 1, out)
        found = sections(self.report())[1]
        layer_findings_hold(self, found)
        self.assertEqual(len(found), len([r for r in layers.ROWS if r.expect != "clean"]), found)

    def test_names_inside_nested_zips_read_as_the_code_page_means_them(self):
        nested_name_archives(self.foo)
        pkunzip = os.path.join(os.path.dirname(SCAN), "PKUNZIP.EXE")
        unpack_in = os.path.join(self.root, "TEMP", "P")
        os.makedirs(unpack_in)
        for locale, column in (("C.UTF-8", 3), ("C", 4)):
            with self.subTest(locale=locale):
                rc, out = self.scan("/REPORT ARX.RPT *.*", env={"LC_ALL": locale})
                self.assertEqual(rc, 2, out)
                for row in NESTED_NAMES:
                    self.assertIn(nested_name_line(row[0], row[column]), out.splitlines())
                    if row[1] is None:
                        continue
                    # PKUNZIP names the entry it cannot unpack the same way.
                    p = subprocess.run([pkunzip, "C:\\TEMP\\FOO\\" + row[0]], cwd=unpack_in,
                                       env=self.env({"LC_ALL": locale}), capture_output=True)
                    self.assertIn("  Skipped: %s (" % row[column],
                                  p.stdout.decode("utf-8", "surrogateescape"))
                with open(os.path.join(self.foo, "ARX.RPT"), "rb") as f:
                    report = f.read().split(b"\r\n")
                for row in NESTED_NAMES:
                    self.assertIn(nested_name_line(row[0], "NAME").encode().replace(b"NAME",
                                                                                     row[5]),
                                  report)

    def test_compressed_files_are_bounded_and_named_when_they_cannot_be_opened(self):
        def tool(argv, data):
            return subprocess.run(argv, input=data, capture_output=True).stdout
        big = bytes(300_000) + b"the end"
        nested = lzma.compress(tool(["lzip", "-c"], tool(["compress", "-c"], EICAR * 20)),
                               format=lzma.FORMAT_ALONE)
        # A header that only looks like LZMA alone, over data that is none.
        lookalike = bytes([0x5D]) + (1 << 16).to_bytes(4, "little") + b"\xff" * 8 + bytes(1) + \
            bytes(range(256)) * 4
        rows = [
            ("CUT.LZ", tool(["lzip", "-c"], EICAR * 50)[:30],
             "not fully scanned: compressed data (lzip) that could not be opened (lzip data ends "
             "early)"),
            ("BAD.Z", b"\x1f\x9d\x90" + b"\xff" * 40,
             "not fully scanned: compressed data (compress) that could not be opened (invalid "
             "code in compressed data)"),
            ("BIG.ZST", tool(["zstd", "-q", "-c"], big),
             "not fully scanned: unpacks to more than the scan size limit"),
            ("NESTED.LZM", nested,
             "not fully scanned: a file inside, (LZMA alone data)/(lzip data), holds archives "
             "nested deeper than the scan limit"),
            ("LOOKLIKE.BIN", lookalike, None),
        ]
        for name, data, _ in rows:
            self.put("TEMP/FOO/" + name, data)
        rc, out = self.scan("/REPORT ARX.RPT *.*", env={"ARCHEX_SCAN_MAX_FILESIZE": "100K",
                                                       "ARCHEX_SCAN_MAX_RECURSION": "2"})
        self.assertEqual(rc, 2, out)
        found = sections(self.report())[1]
        self.assertEqual(found, ["C:\\TEMP\\FOO\\%s: %s" % (name, text)
                                 for name, _, text in sorted(rows) if text], found)

    def test_ordinary_archives_read_clean(self):
        # What archivers write every day must not read as not fully scanned: one row a form.
        src = os.path.join(self.root, "src")
        os.makedirs(src)
        for i in range(3):
            with open(os.path.join(src, "f%d.bin" % i), "wb") as f:
                f.write(os.urandom(20000))
            with open(os.path.join(src, "t%d.txt" % i), "wb") as f:
                f.write(b"hello\r\n" * 100)
        def made_by(*argv, stdin=None):
            out = os.path.join(self.root, "out.zip")
            if os.path.exists(out):
                os.remove(out)
            subprocess.run([a.replace("OUT", out) for a in argv], cwd=src, check=True,
                           input=stdin, stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                return f.read()
        def python_zip(**kw):
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, **kw) as z:
                with z.open("big.txt", "w", force_zip64=True) as f:
                    f.write(b"plain text\r\n" * 5000)
                z.writestr("small.txt", b"small")
            return buf.getvalue()
        info_zip = made_by("zip", "-q", "-r", "OUT", ".")
        rows = {
            "INFOZIP": info_zip,
            "STORED": made_by("zip", "-q", "-0", "-r", "OUT", "."),
            "STDIN": made_by("zip", "-q", "OUT", "-", stdin=b"streamed text\r\n" * 1000),
            "SEVENZIP": made_by("7zz", "a", "-tzip", "OUT", "."),
            "DEFL64": made_by("7zz", "a", "-tzip", "-mm=Deflate64", "OUT", "."),
            "BZIP2": made_by("7zz", "a", "-tzip", "-mm=BZip2", "OUT", "."),
            "PYZIP64": python_zip(allowZip64=True),
            "EMPTY": zip_of([]),
            "PREFIX": b"MZ" + b"stub" * 500 + info_zip,
            "NESTED": zip_of([("a.zip", info_zip), ("b.zip", python_zip(allowZip64=True))]),
        }
        for name, data in rows.items():
            self.put("TEMP/FOO/%s.ZIP" % name, data)
        rc, out = self.scan("/REPORT ARX.RPT *.*")
        self.assertEqual(sections(self.report())[1:3], (
            [], "Summary: %d files scanned, %s." % (len(rows), CLEAN_COUNTS)))
        self.assertEqual(rc, 0, out)

    def test_a_refused_run_writes_a_report_that_says_why(self):
        self.put("TEMP/FOO/EICAR.COM", EICAR)
        empty_z = os.path.join(self.root, "Z")
        os.makedirs(empty_z)
        rows = [
            ("/REPORT ARX.RPT /X *.*", {}, "Invalid switch - /X"),
            ("/REPORT ARX.RPT *.*", {"ARCHEX_SCAN_MAX_FILES": "many"},
             "setting ARCHEX_SCAN_MAX_FILES is not a positive number"),
            ("/REPORT ARX.RPT *.*", {"ARCHEX_CLAMAV_DB": empty_z},
             "ARCHEX_CLAMAV_DB: no ClamAV database in " + empty_z),
            ("/REPORT ARX.RPT *.*", {"ARCHEX_DRIVES": "C=%s;Z=%s" % (self.root, empty_z)},
             "no signature database in Z:\\SCANDB"),
        ]
        for tail, env, why in rows:
            with self.subTest(why=why):
                rc, out = self.scan(tail, env=env)
                self.assertEqual(rc, 2, out)
                line = "SCAN: %s; nothing was scanned" % why
                self.assertIn(line + "\n", out)
                lines = self.report()
                self.assertEqual(lines[0], "ARCHEX SCAN 1.0")
                self.assertEqual(lines[1], "Command: SCAN " + tail)
                self.assertEqual(lines[3:], [line, ""])  # no summary that could read clean
                self.assertEqual(self.result_objects(), [
                    {"type": "scan", "refused": why, "verdict": "not fully examined"}])

    def test_under_a_memory_limit_the_report_says_what_happened(self):
        """SCAN under a limit on its address space, with 15 threads asked for: it loads the engine
        or says why not, examines with the threads that fit, names what it could not examine, and
        always leaves a report that tells the end."""
        if sanitized():
            self.skipTest("a sanitizer build reserves terabytes of address space for its shadow")
        self.put("TEMP/FOO/EICAR.COM", EICAR)
        for i in range(40):
            self.put("TEMP/FOO/F%02d.TXT" % i, b"file %d\r\n" % i)
        self.put("TEMP/FOO/DATA.ZIP", zip_of([("inner/e.com", EICAR), ("a.txt", b"a" * 5000)]))
        for kib in (40_000, 100_000, 150_000, 200_000, 400_000):
            with self.subTest(limit_kib=kib):
                if os.path.exists(os.path.join(self.foo, "ARX.RPT")):
                    os.remove(os.path.join(self.foo, "ARX.RPT"))  # else examined as a file
                p = subprocess.run(["prlimit", "--as=%d" % (kib * 1024), "--", SCAN,
                                    "/NOMEM/A/BELL/REPORT ARX.RPT *.*"], cwd=self.foo,
                                   env=dict(self.env(), ARCHEX_SCAN_THREADS="15"),
                                   capture_output=True, timeout=120)
                out = p.stdout.decode("latin-1")
                self.assertIn(p.returncode, (1, 2), out)  # never ended by a signal
                lines = self.report()
                [obj] = self.result_objects()
                if lines[-2].endswith("; nothing was scanned"):
                    # Not even the engine fits: said, and nothing reads clean.
                    self.assertEqual(obj["verdict"], "not fully examined")
                    continue
                _, found, summary, after = sections(lines)
                self.assertRegex(summary, r"^Summary: 42 files scanned, ")
                for name in ("DATA.ZIP", "EICAR.COM"):
                    self.assertTrue(any(l.startswith("C:\\TEMP\\FOO\\" + name + ": ")
                                        for l in found), found)
                self.assertNotEqual(obj["verdict"], "clean")
                self.assertRegex(after[0], r"^SCAN examined the files on \d+ threads? of the 15 "
                                           r"asked for: the memory it may take \(\d+ MiB of "
                                           r"address space\) leaves room for no more\.$")

    def test_a_fault_that_ends_the_process_leaves_a_report_that_says_so(self):
        # The engine's library aborts where an allocation fails: the same signal, sent mid-scan.
        for i in range(600):
            self.put("TEMP/FOO/F%03d.TXT" % i, b"file %d\r\n" % i)
        self.put("TEMP/FOO/AAA.COM", EICAR)
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ: SCAN is held by a full console
        p = subprocess.Popen([SCAN, "/REPORT ARX.RPT *.*"], cwd=self.foo,
                             env=dict(self.env(), ARCHEX_SCAN_THREADS="1"), stdout=write_end)
        os.close(write_end)
        out = b""
        while b"Scanning 3:" not in out:
            chunk = os.read(read_end, 65536)
            self.assertTrue(chunk, out)
            out += chunk
        p.send_signal(signal.SIGABRT)
        while chunk := os.read(read_end, 65536):
            out += chunk
        os.close(read_end)
        self.assertEqual(p.wait(timeout=60), -signal.SIGABRT)
        words = ("SCAN: the scan ended abnormally (the engine aborted or crashed, as it may when "
                 "memory runs out): the files after the last one named above were not scanned")
        lines = self.report_lines()
        self.assertIn("C:\\TEMP\\FOO\\AAA.COM: infected by " + EICAR_SIG, lines)
        self.assertEqual(lines[-1], words)
        self.assertFalse(any(l.startswith("Summary: ") for l in lines))
        self.assertIn(b"\r\n" + words.encode() + b"\r\n", out)
        self.assertEqual(self.result_objects(), [
            {"type": "scan", "refused": words[len("SCAN: "):], "verdict": "not fully examined"}])

    def test_nothing_but_a_regular_file_is_opened_and_what_is_passed_over_is_named(self):
        self.put("TEMP/FOO/A.TXT", b"clean")
        os.mkfifo(os.path.join(self.foo, "X.ZIP"))
        # A FIFO at the report's name would hold the run for ever: refused, on the console.
        os.mkfifo(os.path.join(self.root, "TEMP", "ARX.RPT"))
        rc, out = self.scan("C:\\TEMP\\ /SUB /REPORT C:\\TEMP\\ARX.RPT /RPTCOR /NOMEM")
        self.assertEqual(rc, 2, out)
        self.assertIn("SCAN: cannot write the report C:\\TEMP\\ARX.RPT: a FIFO stands at its "
                      "name, not a file; nothing was scanned\n", out)
        os.remove(os.path.join(self.root, "TEMP", "ARX.RPT"))
        # A hidden host file has no DOS name but is examined all the same; a FIFO in the place of
        # the unpacking record is not read, and the folder is named.
        self.put("TEMP/FOO/.hidden.com", EICAR)
        os.mkfifo(os.path.join(self.foo, ".PKUNZIP.REC"))
        rc, out = self.scan("/REPORT ARX.RPT *.*")
        self.assertEqual(rc, 1, out)
        self.assertEqual(sections(self.report())[1], [
            "C:\\TEMP\\FOO: not fully scanned: the unpacking record cannot be read (access denied)",
            "C:\\TEMP\\FOO\\.hidden.com: infected by " + EICAR_SIG,
            "C:\\TEMP\\FOO\\X.ZIP: damaged or unreadable: a FIFO, not a regular file: passed over"])

    def test_a_file_that_cannot_be_read_is_named(self):
        # Run as nobody: root reads every file.
        self.put("TEMP/FOO/LOCKED.COM", EICAR)
        self.put("TEMP/FOO/OPEN.TXT", b"clean")
        os.chmod(os.path.join(self.foo, "LOCKED.COM"), 0)
        for d in (self.root, os.path.join(self.root, "TEMP"), self.foo):
            os.chmod(d, 0o777)
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        full_env.update(ARCHEX_DRIVES="C=" + self.root, ARCHEX_CLAMAV_DB="none")
        p = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            readable_copy(SCAN), "/NOMEM/A/BELL/REPORT ARX.RPT *.*"], cwd=self.foo,
                           env=full_env, capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 2, p.stdout)
        self.assertEqual(sections(self.report())[1:3], (
            ["C:\\TEMP\\FOO\\LOCKED.COM: damaged or unreadable: access denied"],
            "Summary: 2 files scanned, 0 infected, 0 not fully scanned, 1 damaged or unreadable."))

    def test_targets_resolve_as_dos_names(self):
        self.put("TEMP/FOO/eicar.com", EICAR)
        self.put("TEMP/FOO/OTHER.TXT", b"x")
        cases = [
            ("..\\foo\\*.COM", 1, 1),
            ("c:\\temp\\foo\\EICAR.COM", 1, 1),
            ("*.TXT", 0, 1),
            ("", 1, 2),  # no target: the current directory
        ]
        for tail, rc_want, scanned in cases:
            with self.subTest(tail=tail):
                rc, out = self.scan(tail)
                self.assertEqual(rc, rc_want, out)
                self.assertIn("Summary: %d files scanned" % scanned, out)
        rc, out = self.scan("C:\\NOWHERE\\*.*")
        self.assertEqual(rc, 2, out)
        self.assertIn("C:\\NOWHERE", out)

    def test_refusals_name_the_reason(self):
        cases = [
            ("*.* /X", "SCAN: Invalid switch - /X"),
            ("*.* /REPORT", "SCAN: /REPORT needs a file name"),
            ("c:/temp/foo/EICAR.COM", "SCAN: Invalid switch - /temp"),  # '/' starts a switch
            ("/REPORT C:\\MISSING\\ARX.RPT *.*", "SCAN: "),
        ]
        for tail, text in cases:
            with self.subTest(tail=tail):
                rc, out = self.scan(tail)
                self.assertEqual(rc, 2, out)
                self.assertIn(text, out)
        rc, out = self.scan("*.*", env={"ARCHEX_CLAMAV_DB": self.root})
        self.assertEqual(rc, 2)
        self.assertIn("ARCHEX_CLAMAV_DB", out)

    def test_a_second_database_folder_is_loaded_beside_drive_z(self):
        extra = os.path.join(self.root, "clamdb")
        self.put("clamdb/extra.ndb", b"Extra.Test.Sig:0:*:" + b"EXTRA-SIGNATURE-DATA".hex().encode()
                 + b"\n")
        self.put("TEMP/FOO/X.DAT", b"..EXTRA-SIGNATURE-DATA..")
        rc, out = self.scan("/REPORT ARX.RPT *.*", env={"ARCHEX_CLAMAV_DB": extra})
        self.assertEqual(rc, 1, out)
        lines = self.report()
        self.assertIn("Database: %s (local signatures, 1 signatures)" % extra, lines)
        self.assertIn("C:\\TEMP\\FOO\\X.DAT: infected by Extra.Test.Sig.UNOFFICIAL", lines)

    def test_clean_of_the_test_signatures_alone_is_its_own_verdict(self):
        # A folder that reads clean: "clean" only with a database beside the test signatures;
        # with those alone, "no virus database", as the report says it is no virus scan.
        extra = os.path.join(self.root, "clamdb")
        self.put("clamdb/extra.ndb", b"Extra.Test.Sig:0:*:" + b"EXTRA-SIGNATURE-DATA".hex().encode()
                 + b"\n")
        self.put("TEMP/FOO/A.TXT", b"clean")
        self.write_record("TEMP/FOO", record_line("begin", "C:\\TEMP\\FOO.ZIP", "/h/FOO.ZIP"),
                          record_line("end", "1"))
        for db, verdict, test_only in ((extra, "clean", False),
                                       ("none", "no virus database", True)):
            with self.subTest(db=db):
                rc, out = self.scan("/REPORT ARX.RPT *.*", env={"ARCHEX_CLAMAV_DB": db})
                self.assertEqual(rc, 0, out)
                [obj] = self.result_objects()
                self.assertEqual((obj["verdict"], obj["test_signatures_only"]),
                                 (verdict, test_only))
                self.assertEqual("this is not a virus scan" in "\n".join(self.report()),
                                 test_only)
                os.remove(os.path.join(self.foo, "ARX.RPT"))

    def test_progress_is_one_updated_line_on_a_terminal(self):
        import pty
        for i in range(3):
            self.put("TEMP/FOO/F%d.TXT" % i, b"clean")
        self.put("TEMP/FOO/V.COM", EICAR)
        master, slave = pty.openpty()
        env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        env.update(ARCHEX_DRIVES="C=" + self.root, ARCHEX_CLAMAV_DB="none")
        p = subprocess.Popen([SCAN, "/BELL *.*"], cwd=self.foo, env=env, stdout=slave,
                             stderr=slave)
        os.close(slave)
        data = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 1)
        text = data.decode("latin-1").replace("\r\n", "\n")
        # The progress of the three clean files shares one row; the find gets a row of its own.
        self.assertRegex(text, r"\rScanning 1: C:\\TEMP\\FOO\\F0.TXT +\rScanning 2: ")
        self.assertRegex(text, r"\a\r +\rC:\\TEMP\\FOO\\V.COM: infected by ")

    def test_installed_tree_finds_its_database(self):
        if BUILD_DIR is None:
            self.skipTest("no build directory given")
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        installed = os.path.join(prefix, "lib", "archex", "zdrive", "SCAN.EXE")
        self.put("TEMP/FOO/E.COM", EICAR)
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ARCHEX_")}
        full_env.update(ARCHEX_DRIVES="C=" + self.root, ARCHEX_CLAMAV_DB="none")
        p = subprocess.run([installed, "*.*"], cwd=self.foo, env=full_env, capture_output=True,
                           timeout=60)
        self.assertEqual(p.returncode, 1, p.stdout)
        self.assertIn(b"Database: Z:\\SCANDB (ARCHEX test signatures 1", p.stdout)


if __name__ == "__main__":
    SCAN = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]):
        BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
