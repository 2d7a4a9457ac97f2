#!/usr/bin/env python3
"""archex, archex-batch and PKUNZIP over a folder of hostile archives (scripts/make_hostile_corpus.py).

Nothing may be written outside the target directory: the whole of drive C:, a canary folder beside
it and the host paths that hostile names aim at are compared before and after. Nothing may crash:
in a sanitizer build every program logs its reports to a folder of the test, which must stay empty.
Every archive's outcome must be visible: on PKUNZIP's console (run through COMMAND.COM here, as the
lines are on screen only briefly under archex), in the files that landed and in the reports."""

import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import make_hostile_corpus as corpus  # noqa: E402
import harness  # noqa: E402
from harness import BUILD_DIR, E2ETest, program  # noqa: E402

ZDRIVE = os.path.join(BUILD_DIR, "zdrive")

# Low bounds keep the bomb cheap; the ratio bound is the one it meets first.
LIMITS = {"ARCHEX_UNZIP_MAX_ENTRY": "64M", "ARCHEX_UNZIP_MAX_TOTAL": "128M"}

DUPE_FILES = {"SAME.TXT", "SAME~1.TXT", "SAME~2.TXT", "SAME~3.TXT", "SAME~4.TXT", "SAME~1~1.TXT"}
SLIP_FILES = {"SLIP1.TXT", "SLIP2.TXT", "SLIP3.TXT", "ARXSLIP1.TXT", "SAFE.TXT", "ENTRY5"}
EICAR_FILES = {"EICAR.COM", "CLEAN.TXT"}

# Host name of the archive -> (its DOS name, the files that land, lines PKUNZIP must show).
EXPECTED = {
    b"SLIP.ZIP": ("SLIP", SLIP_FILES, ["Renamed: .. -> ENTRY5 (no usable file name)"]),
    b"ABSPATH.ZIP": ("ABSPATH", {"ARXABS1.TXT", "ARXABS2", "ABS3.TXT", "ABS4.TXT", "ABS5.TXT",
                                 "ABS6.TXT"}, ["6 file(s) unpacked"]),
    b"LINKS.ZIP": ("LINKS", {"THROUGH.TXT", "SETUID.SH", "REAL.TXT"},
                   ["Skipped: LINK1 (symbolic link, not made)",
                    "Skipped: LINK2 (symbolic link, not made)",
                    "Skipped: CHARDEV (device or special file, not made)",
                    "Skipped: BLOCKDEV (device or special file, not made)",
                    "Skipped: SOCKET (device or special file, not made)"]),
    b"HARDLINK.ZIP": ("HARDLINK", {"TARGET.TXT", "HARD.TXT"},
                      ["Skipped: HARD.TXT (symbolic link, not made)"]),
    b"BADNAMES.ZIP": ("BADNAMES", {"ARX~1.RPT", "A_B_.TXT", "BELL__.TXT", "DEL_.TXT",
                                   "ESC__2J__0_OWNED_.TXT", "PIPE___.TXT", "QUOTE_______.TXT",
                                   "TAB_NAME.TXT", "_COM1.ZIP", "_CON", "_NUL.TXT",
                                   "\u00e9T\u00e9.TXT"},
                      ["Renamed: ESC?[2J?]0;owned?.TXT -> ESC__2J__0_OWNED_.TXT",
                       "Renamed: CON -> _CON (a DOS device name)",
                       "Renamed: ARX.RPT -> ARX~1.RPT (name in use)"]),
    # Names without the UTF-8 flag, and names under it that are not UTF-8, are read in the DOS
    # code page.
    b"RAWNAMES.ZIP": ("RAWNAMES", {"NUL_HIDE.TXT", "CAF\u00e9.TXT", "BAD\u00a0\u25a0.TXT",
                                   "AFTER.TXT"},
                      ["Extracting: CAF\u00e9.TXT",
                       "Renamed: NUL?HIDE.TXT -> NUL_HIDE.TXT (characters DOS does not allow)"]),
    b"DUPES.ZIP": ("DUPES", DUPE_FILES, ["Renamed: SAME.TXT -> SAME~4.TXT (name in use)"]),
    b"ZIP64.ZIP": ("ZIP64", {"BIG1.TXT", "BIG2.TXT"}, ["2 file(s) unpacked"]),
    b"CRYPT.ZIP": ("CRYPT", {"OPEN.TXT"}, ["Skipped: SECRET.TXT (encrypted, not unpacked)",
                                           "Skipped: SECRET2.TXT (encrypted, not unpacked)"]),
    b"METHODS.ZIP": ("METHODS", {"STORED.TXT"},
                     [f"Skipped: M{m}.BIN (" for m in (1, 2, 3, 4, 5, 6, 7, 99)]),
    # Damaged data is kept for the scan, and named.
    b"BADCRC.ZIP": ("BADCRC", {"GOODCRC.TXT", "BADCRC.TXT"}, ["Damaged: BADCRC.TXT (CRC error"]),
    b"TRUNC.ZIP": ("TRUNC", {"PART1.TXT", "PART2.TXT"}, ["Partial: PART2.TXT (damaged",
                                                         "the archive is damaged"]),
    b"BADCD.ZIP": ("BADCD", {"CD1.TXT", "CD2.TXT"}, ["2 file(s) unpacked"]),
    b"NOTZIP.ZIP": ("NOTZIP", set(), ["Archive damaged or not a ZIP archive"]),
    b"EMPTY.ZIP": ("EMPTY", set(), ["Archive damaged or not a ZIP archive"]),
    b"EOCDONLY.ZIP": ("EOCDONLY", set(), ["0 file(s) unpacked"]),
    # What a bound stops is kept as far as it came, for the scan, and named.
    b"BOMB.ZIP": ("BOMB", {"SMALL.TXT", "ZEROS.BIN"},
                  ["Partial: ZEROS.BIN (larger than the limit of 67108864 bytes for one file"]),
    b"LIAR.ZIP": ("LIAR", {"HONEST.TXT", "LIAR.BIN"},
                  ["Damaged: LIAR.BIN (stated size 100, unpacked 67108864"]),
    b"MANY.ZIP": ("MANY", {f"F{i:05d}.TXT" for i in range(10000)}, ["10000 file(s) unpacked"]),
    b"CLASH.ZIP": ("CLASH", {"CLASH.TXT"} | {f"CLASH~{i}.TXT" for i in range(1, 300)},
                   ["300 file(s) unpacked, 0 skipped, 299 renamed"]),
    b"EICAR.ZIP": ("EICAR", EICAR_FILES, ["2 file(s) unpacked"]),
    b"esc\x1b[31mred.zip": ("ESC31M~1", EICAR_FILES, ["Archive:  C:\\H\\ESC31M~1.ZIP"]),
    b"two words here.zip": ("TWOWOR~1", DUPE_FILES, ["Archive:  C:\\H\\TWOWOR~1.ZIP"]),
    b"a-very-long-archive-name-that-needs-an-alias.zip": ("A-VERY~1", SLIP_FILES,
                                                          ["Archive:  C:\\H\\A-VERY~1.ZIP"]),
}

# Further runs of PKUNZIP with a bound lowered: (archive, settings, files that land, lines).
BOUNDS = [
    ("BOMB", {"ARCHEX_UNZIP_MAX_ENTRY": "1G"}, {"SMALL.TXT", "ZEROS.BIN"},
     ["Partial: ZEROS.BIN (unpacks to more than 200 times its packed size"]),
    ("BOMB", {"ARCHEX_UNZIP_MAX_RATIO": "100000", "ARCHEX_UNZIP_MAX_ENTRY": "16M"},
     {"SMALL.TXT", "ZEROS.BIN"},
     ["Partial: ZEROS.BIN (larger than the limit of 16777216 bytes for one file"]),
    # The liar's headers claim 100 bytes: the bounds must hold while the data comes.
    ("LIAR", {"ARCHEX_UNZIP_MAX_RATIO": "100000", "ARCHEX_UNZIP_MAX_ENTRY": "16M"},
     {"HONEST.TXT", "LIAR.BIN"},
     ["Partial: LIAR.BIN (larger than the limit of 16777216 bytes for one file"]),
    ("LIAR", {"ARCHEX_UNZIP_MAX_RATIO": "100000"}, {"HONEST.TXT", "LIAR.BIN"},
     ["Damaged: LIAR.BIN (stated size 100, unpacked 67108864; kept as it was read)\n"]),
    ("LIAR", {"ARCHEX_UNZIP_MAX_RATIO": "100000", "ARCHEX_UNZIP_MAX_TOTAL": "8M"}, {"LIAR.BIN"},
     ["Partial: LIAR.BIN (passes the limit of 8388608 bytes for the whole archive",
      "Stopped: passes the limit of 8388608 bytes for the whole archive; the rest is not unpacked",
      "Skipped: HONEST.TXT (not reached: passes the limit"]),
    ("MANY", {"ARCHEX_UNZIP_MAX_FILES": "1000"}, {f"F{i:05d}.TXT" for i in range(1000)},
     ["Stopped: more than 1000 files in the archive",
      "Skipped: F09999.TXT (not reached: more than 1000 files in the archive)"]),
]

CORPUS = None


def setUpModule():
    global CORPUS
    CORPUS = tempfile.mkdtemp(prefix="archex-hostile-corpus-")
    corpus.build(CORPUS)
    assert set(os.listdir(os.fsencode(CORPUS))) == set(EXPECTED), "corpus and table differ"


def tearDownModule():
    shutil.rmtree(CORPUS, ignore_errors=True)


def snapshot(root):
    """Every entry below root (links not followed): kind, mode, size and a digest of the data."""
    found = {}
    root = os.fsencode(root)
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            digest = None
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            elif stat.S_ISLNK(st.st_mode):
                digest = os.readlink(p)
            found[os.path.relpath(p, root)] = (stat.S_IFMT(st.st_mode), st.st_mode, st.st_size,
                                               digest)
    return found


def is_sanitized():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            return "ARCHEX_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


class HostileTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.root, "outside")
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "CANARY.TXT"), "wb") as f:
            f.write(b"outside every drive\r\n")
        os.makedirs(self.host("KEEP"))
        with open(self.host("KEEP", "KEEP.TXT"), "wb") as f:
            f.write(b"on drive C:, outside the target directory\r\n")
        shutil.copytree(CORPUS, self.host("H"))
        self.sanitizer_logs = os.path.join(self.root, "sanitizer")
        os.makedirs(self.sanitizer_logs)
        self.escapes_before = {p: os.path.lexists(p) for p in corpus.ESCAPE_TARGETS}
        self.before = snapshot(self.root)

    def host(self, *parts):
        return os.path.join(self.drive_c, *parts)

    def env(self, **extra):
        env = super().env(**LIMITS)
        env["ARCHEX_CLAMAV_DB"] = "none"
        env.update(harness.sanitizer_env(self.sanitizer_logs))
        env.update(extra)
        return env

    def assert_nothing_outside(self, target_rel):
        """Only new entries below drive C:'s target_rel; everything else byte for byte as it was."""
        after = snapshot(self.root)
        target = os.fsencode(os.path.join("c", target_rel))
        for path, info in self.before.items():
            self.assertEqual(after.get(path), info, f"{path!r} changed or went")
        own = (b"exit-dir", b"sanitizer")  # the test's own files beside drive C:
        for path in set(after) - set(self.before) - set(own):
            self.assertTrue(path == target or path.startswith(target + b"/"),
                            f"{path!r} appeared outside the target")
        for p, existed in self.escapes_before.items():
            self.assertEqual(os.path.lexists(p), existed, f"{p} appeared")

    def assert_no_sanitizer_report(self):
        logs, text = harness.sanitizer_reports(self.sanitizer_logs)
        self.assertEqual(logs, [], "sanitizer reports:\n" + text)

    def landed(self, *parts):
        """The files in a folder of drive C:, as str names (undecodable bytes as surrogates),
        PKUNZIP's record left out."""
        names = set(os.listdir(self.host(*parts))) - {".PKUNZIP.REC", ".PKUNZIP.BYT"}
        for n in names:
            st = os.lstat(self.host(*parts, n))
            self.assertTrue(stat.S_ISREG(st.st_mode), f"{n!r} is not a plain file")
            self.assertEqual(st.st_mode & 0o7111, 0, f"{n!r} has execute or set-id bits")
        return names

    def test_pkunzip_names_every_refusal_on_the_console(self):
        env = dict(self.env(), ARCHEX_ZDRIVE=ZDRIVE, LC_ALL="C.UTF-8")
        runs = [(dos, {}, files, lines) for dos, files, lines in EXPECTED.values()] + BOUNDS
        for i, (dos, settings, files, lines) in enumerate(runs):
            with self.subTest(archive=dos, settings=settings):
                out = self.host("OUT", str(i))
                os.makedirs(out)
                result = subprocess.run(
                    [os.path.join(ZDRIVE, "COMMAND.COM"), f"/C PKUNZIP C:\\H\\{dos}"],
                    cwd=out, env=dict(env, ARCHEX_DOS_STATE=f"C;C:\\OUT\\{i}", **settings),
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                console = result.stdout.decode("utf-8", "surrogateescape")
                self.assertEqual(result.stderr, b"")
                # A hostile name never reaches the terminal as control bytes: the only ones are
                # the CR LF that end every line.
                self.assertNotRegex(console, "(?<!\r)\n")
                console = console.replace("\r\n", "\n")
                for line in lines:
                    self.assertIn(line, console)
                self.assertEqual([c for c in console if c < " " and c != "\n"], [], console)
                self.assertEqual(self.landed("OUT", str(i)), files)
        with open(self.host("OUT", "4", "ARX~1.RPT"), "rb") as f:
            self.assertEqual(f.read(), b"a file named as the scanner's report\r\n")
        self.assert_nothing_outside("OUT")
        self.assert_no_sanitizer_report()

    def check_subdirectories(self, with_report):
        for dos, files, _ in EXPECTED.values():
            extra = {"ARX.RPT"} if with_report else set()
            self.assertEqual(self.landed("H", dos), files | extra, dos)
        # The user's ARX.RPT from the archive survives beside the scanner's report.
        with open(self.host("H", "BADNAMES", "ARX~1.RPT"), "rb") as f:
            self.assertEqual(f.read(), b"a file named as the scanner's report\r\n")

    def test_archex_over_the_corpus_in_a_terminal(self):
        self.run_program("archex", "C:\\H")
        self.assertEqual(self.tmux.wait_exit(timeout=240), 0)
        screen = self.tmux.screen()
        self.assertEqual([r for r in screen.rows if r.strip()], [], screen.text())
        self.assertEqual(self.exit_dir(), self.host("H"))
        self.assertFalse(os.path.exists(self.host("dl.txt")))
        self.assertFalse(os.path.exists(self.host("DL.TXT")))
        self.check_subdirectories(with_report=True)
        for dos, _, _ in EXPECTED.values():
            with open(self.host("H", dos, "ARX.RPT"), "rb") as f:
                report = f.read()
            self.assertTrue(report.startswith(b"ARCHEX SCAN"), dos)
            self.assertTrue(report.endswith(b"\r***  " + dos.encode() + b"  ***\r\n"), dos)
            infected = dos in ("EICAR", "ESC31M~1", "ZIP64")
            self.assertEqual(b"infected by" in report, infected, dos)
        self.assert_nothing_outside("H")
        self.assert_no_sanitizer_report()

    def test_archex_batch_over_the_corpus_without_a_terminal(self):
        result = subprocess.run([program("archex-batch"), "C:\\H"], cwd=self.drive_c,
                                env=dict(os.environ, **self.env()), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=240, start_new_session=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_subdirectories(with_report=False)
        with open(self.host("H", "ARX.RPT"), "rb") as f:
            report = f.read().decode("latin-1")
        unpacked_infected = re.findall(r"^(C:\\H\\[^\\\r]+\\[^:]+): infected by", report, re.M)
        self.assertEqual(sorted(unpacked_infected),
                         ["C:\\H\\EICAR\\EICAR.COM", "C:\\H\\ESC31M~1\\EICAR.COM",
                          "C:\\H\\ZIP64\\BIG2.TXT"], report)
        self.assert_nothing_outside("H")
        self.assert_no_sanitizer_report()


if __name__ == "__main__":
    unittest.main()
