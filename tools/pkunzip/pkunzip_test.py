#!/usr/bin/env python3
"""End-to-end checks of PKUNZIP.EXE on archives built here, hostile ones included.

Each case unpacks into C:\\OUT of a fresh drive C: and checks exactly which files land there, that
nothing appears anywhere else, that the console names every skip, rename and problem, and that the
unpacking record (.PKUNZIP.REC) names every entry that was not unpacked whole.
Usage: pkunzip_test.py PATH/TO/PKUNZIP.EXE
"""

import io
import lzma
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from zipmethods.deflate64 import deflate64  # noqa: E402
from zipmethods.implode import implode, implode_flags  # noqa: E402
from zipmethods.reduce import reduce as reduce_  # noqa: E402
from zipmethods.sample_data import EICAR  # noqa: E402
from zipmethods.shrink import shrink  # noqa: E402
from zipmethods import zipbuild  # noqa: E402
from zipmethods.zipbuild import Entry, build_zip, deflated, stored, streamed  # noqa: E402

PKUNZIP = None
PREFIX = object()  # in a table of files: the file holds a beginning of BINARY
RECORD = ".PKUNZIP.REC"
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "golden")
BYTES = ".PKUNZIP.BYT"  # the archive's own bytes, beside the record
TEXT = b"line of text, repeated so that every method finds matches\r\n" * 400
BINARY = bytes((i * 7919 + (i >> 5)) & 0xFF for i in range(50000))


def zip_bytes(entries, compression=zipfile.ZIP_STORED):
    """entries: (name or ZipInfo, data) pairs, stored unless told."""
    return zipbuild.zipfile_bytes(entries, compression)


def unix_info(name, mode):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


def tree(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def unescape(field):
    out, i = [], 0
    while i < len(field):
        c = field[i]
        if c == "\\" and i + 1 < len(field):
            i += 1
            c = {"t": "\t", "n": "\n", "r": "\r"}.get(field[i], field[i])
        out.append(c)
        i += 1
    return "".join(out)


def seven_zip(method, members):
    """An archive 7-Zip writes in one of the methods it packs (PPMd, Deflate64 ...)."""
    with tempfile.TemporaryDirectory() as d:
        for name, data in members:
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        target = os.path.join(d, "out.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, target] + [n for n, _ in members],
                       cwd=d, check=True, capture_output=True)
        with open(target, "rb") as f:
            return f.read()


STREAMED_S2 = streamed([("S1.TXT", TEXT), ("S2.COM", EICAR)]).find(b"PK\x03\x04", 1)


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, capture_output=True,
                          check=True).stdout


class PkunzipTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.out = os.path.join(self.root, "OUT")
        os.mkdir(self.out)

    def tearDown(self):
        shutil.rmtree(self.root)

    def clear_out(self):
        for n in os.listdir(self.out):
            os.unlink(os.path.join(self.out, n))

    def run_unzip(self, archive, tail=" C:\\FOO", env=None, as_nobody=False, wrap=()):
        if archive is not None:
            with open(os.path.join(self.root, "FOO.ZIP"), "wb") as f:
                f.write(archive)
        full_env = dict(os.environ, ARCHEX_DRIVES="C=" + self.root, LC_ALL="C.UTF-8")
        for k in list(full_env):
            if k.startswith("ARCHEX_UNZIP_"):
                del full_env[k]
        full_env.update(env or {})
        cmd = [*wrap, PKUNZIP, tail]
        if as_nobody and os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
        p = subprocess.run(cmd, cwd=self.out, env=full_env, capture_output=True, timeout=60)
        self.assertEqual(p.stderr, b"")
        out = p.stdout.decode("utf-8", "surrogateescape")
        # Lines end in CR LF, as DOS programs end them, also in a pipe.
        self.assertNotRegex(out, "(?<!\r)\n")
        return p.returncode, out.replace("\r\n", "\n")

    def out_files(self):
        return sorted(n for n in os.listdir(self.out) if n not in (RECORD, BYTES))

    def read(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()

    def last_run(self, kind):
        """The lines of one kind of the record's last run, their fields after the first."""
        with open(os.path.join(self.out, RECORD), encoding="utf-8") as f:
            lines = [ln.rstrip("\n").split("\t") for ln in f]
        last = max(i for i, ln in enumerate(lines) if ln[0] == "begin")
        run = lines[last:]
        self.assertEqual(run[-1][0], "end", run)
        return [tuple(unescape(x) for x in ln[1:]) for ln in run if ln[0] == kind]

    def problems(self):
        """The problem lines of the record's last run: (kind, about, subject, file, reason)."""
        return self.last_run("problem")

    def assert_only_out_changed(self, extra=()):
        self.assertEqual(tree(self.root) - {"FOO.ZIP", "OUT"} - set(extra),
                         {os.path.join("OUT", n) for n in os.listdir(self.out)})

    def assert_problems(self, expected):
        """expected: (kind, about, subject, file, reason part) rows, in the order of the
        record."""
        got = self.problems()
        self.assertEqual(len(got), len(expected), got)
        for (kind, about, subject, file, reason), row in zip(expected, got):
            self.assertEqual(row[:4], (kind, about, subject, file), got)
            self.assertIn(reason, row[4], got)

    # ---- Methods -------------------------------------------------------------------------

    def test_every_method_unpacks_byte_for_byte(self):
        members = [("TEXT.TXT", TEXT), ("BINARY.BIN", BINARY), ("EMPTY", b""), ("ONE", b"1")]

        def by_zipfile(kind):
            return lambda: zip_bytes(members, kind)

        def by_hand(method, pack):
            return lambda: build_zip([Entry(name=n.encode(), method=method, packed=pack(d), data=d,
                                         version_needed=63) for n, d in members])

        cases = [
            ("0 stored", by_zipfile(zipfile.ZIP_STORED), "Extracting"),
            ("8 deflated", by_zipfile(zipfile.ZIP_DEFLATED), "Inflating"),
            ("12 bzip2", by_zipfile(zipfile.ZIP_BZIP2), "Unpacking"),
            ("14 LZMA", by_zipfile(zipfile.ZIP_LZMA), "Unpacking"),
            ("14 LZMA without end marker", lambda: seven_zip("LZMA", members), "Unpacking"),
            ("93 zstd", by_hand(93, zstd), "Unpacking"),
            ("95 xz", by_hand(95, lambda d: lzma.compress(d, format=lzma.FORMAT_XZ)),
             "Unpacking"),
            ("98 PPMd", lambda: seven_zip("PPMd", members), "Unpacking"),
        ]
        # The old methods, through the tests' own encoders.
        for factor in (1, 2, 3, 4):
            cases.append((f"{factor + 1} reduced (factor {factor})",
                          by_hand(factor + 1, lambda d, f=factor: reduce_(d, f)), "Unreducing"))
        for large, trees in ((False, False), (False, True), (True, False), (True, True)):
            cases.append((f"6 imploded ({'8K' if large else '4K'}, {3 if trees else 2} trees)",
                          lambda large=large, trees=trees: build_zip([
                              Entry(name=n.encode(), method=6, packed=implode(d, large, trees),
                                    data=d, flags=implode_flags(large, trees))
                              for n, d in members]), "Exploding"))
        cases += [
            ("1 shrunk", by_hand(1, shrink), "Unshrinking"),
            ("9 deflate64", by_hand(9, deflate64), "Inflating"),
            ("9 deflate64 by 7-Zip", lambda: seven_zip("Deflate64", members), "Inflating"),
        ]
        for label, build, verb in cases:
            with self.subTest(label):
                self.clear_out()
                rc, out = self.run_unzip(build())
                self.assertEqual(rc, 0, out)
                self.assertEqual(self.out_files(), sorted(n for n, _ in members), out)
                for n, d in members:
                    self.assertEqual(self.read(n), d, n)
                self.assertIn(f"  {verb}: TEXT.TXT\n", out)
                self.assert_problems([])

    def test_a_crc_failure_keeps_the_data_in_every_method(self):
        members = [("TEXT.TXT", TEXT)]
        for label, archive in (("stored", zip_bytes(members)),
                               ("deflated", zip_bytes(members, zipfile.ZIP_DEFLATED)),
                               ("bzip2", zip_bytes(members, zipfile.ZIP_BZIP2)),
                               ("LZMA", seven_zip("LZMA", members)),
                               ("PPMd", seven_zip("PPMd", members)),
                               ("shrunk", build_zip([Entry(name=b"TEXT.TXT", method=1,
                                                        packed=shrink(TEXT), data=TEXT)]))):
            with self.subTest(label):
                self.clear_out()
                b = bytearray(archive)
                for sig, off in ((b"PK\x03\x04", 14), (b"PK\x01\x02", 16)):
                    b[b.find(sig) + off] ^= 0xFF
                rc, out = self.run_unzip(bytes(b))
                self.assertEqual(rc, 2, out)
                self.assertEqual(self.read("TEXT.TXT"), TEXT)
                self.assertIn("  Damaged: TEXT.TXT (CRC error; kept as it was read)", out)
                self.assert_problems([("damaged", "entry", "TEXT.TXT", "TEXT.TXT", "CRC error")])

    def test_zip64_records_and_fields(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
            for name, data in (("BIG1.TXT", TEXT), ("BIG2.BIN", BINARY)):
                with z.open(zipfile.ZipInfo(name), "w", force_zip64=True) as f:
                    f.write(data)
        cases = [
            ("zip64 extra fields", buf.getvalue()),
            ("zip64 end record", build_zip([deflated(b"BIG1.TXT", TEXT),
                                         stored(b"BIG2.BIN", BINARY)], zip64_end=True)),
        ]
        for label, archive in cases:
            with self.subTest(label):
                self.clear_out()
                rc, out = self.run_unzip(archive)
                self.assertEqual((rc, self.out_files()), (0, ["BIG1.TXT", "BIG2.BIN"]), out)
                self.assertEqual(self.read("BIG1.TXT"), TEXT)
                self.assertEqual(self.read("BIG2.BIN"), BINARY)
                self.assert_problems([])

    # ---- What is not unpacked whole is named -------------------------------------------------

    def test_every_problem_is_on_the_console_and_in_the_record(self):
        secret = b"x" * 50
        aes_extra = struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 3, 8)
        lie = b"\0" * (5 << 20)
        cut = deflated(b"CUT.BIN", BINARY)
        cut.packed = cut.packed[: len(cut.packed) // 2]
        cases = [
            # label, archive, settings, files that land, record rows, console lines
            ("ZipCrypto flag", build_zip([stored(b"SECRET.TXT", secret, flags=1),
                                       stored(b"OPEN.TXT", b"open")]), {},
             {"OPEN.TXT": b"open"},
             [("not-unpacked", "entry", "SECRET.TXT", "", "encrypted")],
             ["  Skipped: SECRET.TXT (encrypted, not unpacked)"]),
            ("AES", build_zip([Entry(name=b"AES.TXT", method=99, packed=os.urandom(60),
                                  data=secret, flags=1, extra=aes_extra)]), {}, {},
             [("not-unpacked", "entry", "AES.TXT", "", "encrypted (AES)")], []),
            ("unknown method", build_zip([Entry(name=b"M77.BIN", method=77, packed=b"junk" * 9,
                                             data=secret)]), {}, {},
             [("not-unpacked", "entry", "M77.BIN", "", "compression method 77 is not known")], []),
            # With no byte at all there is nothing to decode: the empty file it is. Two bytes
            # that state nothing are still bytes no decoder read.
            ("unknown method, no data", build_zip([
                Entry(name=b"EMPTY.BIN", method=77, packed=b"", data=b""),
                Entry(name=b"TWO.BIN", method=77, packed=b"ab", data=b"")]), {},
             {"EMPTY.BIN": b""},
             [("not-unpacked", "entry", "TWO.BIN", "", "compression method 77 is not known")],
             ["  Note: EMPTY.BIN is stored with compression method 77, which is not known, but "
              "holds no data: it is unpacked as an empty file",
              "  Skipped: TWO.BIN (compression method 77 is not known)"]),
            # A device entry that holds data (an archive made from a pipe) is a plain file.
            ("links and devices", zip_bytes([(unix_info("LINK", 0o120777), b"/etc/passwd"),
                                             (unix_info("TTY", 0o020620), EICAR),
                                             (unix_info("FIFO", 0o010644), b"")]), {},
             {"TTY": EICAR}, [("not-unpacked", "entry", "LINK", "", "symbolic link")],
             ["  Skipped: FIFO (device or special file, not made)",
              "  Note: TTY is stored as a device or special file; its data is unpacked as a "
              "plain file"]),
            ("CRC failure kept", build_zip([stored(b"BAD.BIN", EICAR, crc=0x12345678)]), {},
             {"BAD.BIN": EICAR}, [("damaged", "entry", "BAD.BIN", "BAD.BIN", "CRC error")],
             ["  Damaged: BAD.BIN (CRC error; kept as it was read)"]),
            ("data cut short kept", build_zip([cut, stored(b"NEXT.TXT", b"next")]), {},
             {"CUT.BIN": PREFIX, "NEXT.TXT": b"next"},
             [("partial", "entry", "CUT.BIN", "CUT.BIN", "damaged: ")],
             ["  Partial: CUT.BIN (damaged: deflated data ends early"]),
            ("stated size lies", build_zip([deflated(b"LIAR.BIN", lie, unpacked_size=100)]), {},
             {"LIAR.BIN": lie},
             [("damaged", "entry", "LIAR.BIN", "LIAR.BIN", "stated size 100, unpacked 5242880")], []),
            ("entry bound", build_zip([deflated(b"BIG.BIN", BINARY), stored(b"B.TXT", b"b")]),
             {"ARCHEX_UNZIP_MAX_ENTRY": "10K"}, {"BIG.BIN": BINARY[:10240], "B.TXT": b"b"},
             [("partial", "entry", "BIG.BIN", "BIG.BIN", "larger than the limit of 10240 bytes")], []),
            ("file count", zip_bytes([("F%d.TXT" % i, b"x") for i in range(5)]),
             {"ARCHEX_UNZIP_MAX_FILES": "3"}, {"F0.TXT": b"x", "F1.TXT": b"x", "F2.TXT": b"x"},
             [("not-unpacked", "entry", "F3.TXT", "", "not reached: more than 3 files"),
              ("not-unpacked", "entry", "F4.TXT", "", "not reached: more than 3 files")],
             ["  Stopped: more than 3 files in the archive; the rest is not unpacked"]),
            ("total bound", zip_bytes([("A.BIN", BINARY), ("B.BIN", BINARY), ("C.BIN", b"c")]),
             {"ARCHEX_UNZIP_MAX_TOTAL": "80000"}, {"A.BIN": BINARY, "B.BIN": BINARY[:30000]},
             [("partial", "entry", "B.BIN", "B.BIN", "passes the limit of 80000 bytes"),
              ("not-unpacked", "entry", "C.BIN", "", "not reached: passes the limit"),
              ("not-unpacked", "archive", "", "", "its headers and short fields")],
             ["  Skipped: C.BIN (not reached: passes the limit of 80000 bytes"]),
            ("overlapping entries", build_zip([stored(b"ONE.TXT", EICAR)],
                                           aliases=[(b"TWO.TXT", 0), (b"THREE.TXT", 0)]), {},
             {"ONE.TXT": EICAR},
             [("not-unpacked", "entry", "TWO.TXT", "", "overlaps"),
              ("not-unpacked", "entry", "THREE.TXT", "", "overlaps")], []),
            ("folders holding data", build_zip([
                stored(b"X/", EICAR), stored(b"Y\\", b"y"),
                stored(b"ATTR", b"attr", external_attr=0x10), stored(b"EMPTYDIR/", b""),
                stored(b"Z/", b"ok", unpacked_size=0)]), {},
             {"X": EICAR, "Y": b"y", "ATTR": b"attr", "Z": b"ok"},
             [("damaged", "entry", "Z/", "Z", "stated size 0, unpacked 2")],
             ["  Renamed: X/ -> X (a folder entry that holds data)"]),
            ("names it cannot use", build_zip([stored(b"\0", b"nul"), stored(b"sub/..", b"dots"),
                                            stored(b"A" * 296 + b".TXT", b"long"),
                                            stored(b"...", b"three dots")]), {},
             {"_": b"nul", "ENTRY2": b"dots", "A" * 196 + ".TXT": b"long", "ENTRY4": b"three dots"},
             [], ["  Renamed: sub/.. -> ENTRY2 (no usable file name)",
                  "(a name too long)"]),
            # The longest name with the longest extension: its clash keeps the base and the
            # length bound, giving up the end of the extension.
            ("long names that clash", build_zip([stored(b"N." + b"X" * 198, b"1"),
                                              stored(b"n." + b"x" * 198, b"2")]), {},
             {"N." + "X" * 198: b"1", "N~1." + "X" * 196: b"2"}, [],
             ["  Renamed: N." + "X" * 198 + " -> N~1." + "X" * 196 + " (name in use)"]),
            ("names DOS cannot show", build_zip([stored(b".HIDDEN.COM", b"h"),
                                              stored(b"ARX.RPT ", b"r1"),
                                              stored(b"ARX.RPT.", b"r2")]), {},
             {"HIDDEN.COM": b"h", "ARX~1.RPT": b"r1", "ARX~2.RPT": b"r2"}, [],
             ["  Renamed: .HIDDEN.COM -> HIDDEN.COM (dots or blanks DOS cannot show)",
              "  Renamed: ARX.RPT -> ARX~1.RPT (name in use)"]),
            ("code page names", build_zip([stored(b"\x8eRGER.TXT", b"cp437"),
                                        stored("\u00c4rger2.txt".encode(), b"utf8",
                                               flags=0x800),
                                        stored(b"BAD\xff.TXT", b"bad", flags=0x800)]), {},
             {"\u00c4RGER.TXT": b"cp437", "\u00c4RGER2.TXT": b"utf8", "BAD\u00a0.TXT": b"bad"},
             [], ["  Extracting: \u00c4RGER.TXT"]),
        ]
        for label, archive, env, files, rows, lines in cases:
            with self.subTest(label):
                self.clear_out()
                rc, out = self.run_unzip(archive, env=env)
                self.assertEqual(self.out_files(), sorted(files), out)
                for n, d in files.items():
                    if d is PREFIX:
                        self.assertTrue(BINARY.startswith(self.read(n)), n)
                    else:
                        self.assertEqual(self.read(n), d, n)
                for ln in lines:
                    self.assertIn(ln, out)
                self.assert_problems(rows)
                # Every file that landed is in the record, for SCAN to hold against the folder.
                self.assertEqual(sorted(f for (f,) in self.last_run("file")), sorted(files))
                self.assertIn(rc, (0, 1, 2), out)
                for kind, _, entry, _, _ in rows:
                    self.assertIn(entry, out)

    def test_archives_it_cannot_open_are_recorded(self):
        split = build_zip([stored(b"PART.TXT", b"p")], disk=1)
        cases = [
            ("not a ZIP", b"this is not a ZIP archive\r\n" * 10, "no ZIP end record"),
            ("empty", b"", "an empty file"),
            ("split archive's part", split, "a part of a split archive"),
        ]
        for label, archive, reason in cases:
            with self.subTest(label):
                self.clear_out()
                rc, out = self.run_unzip(archive)
                self.assertEqual(rc, 2, out)
                self.assertIn("  Archive damaged or not a ZIP archive: " + reason, out)
                self.assertEqual(self.problems()[0], ("unreadable", "archive", "", "", reason))
        # The split part's local entry is still found and unpacked, and said to be unlisted.
        self.assertEqual(self.out_files(), ["PART.TXT"])

    def pieces(self):
        """The piece lines of the record's last run: (part, entry, first, last, offset, length),
        and the bytes file."""
        rows = [(part, entry, int(a), int(b), int(c), int(d))
                for part, entry, a, b, c, d in self.last_run("piece")]
        path = os.path.join(self.out, BYTES)
        data = b""
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
        return rows, data

    def test_the_archives_own_bytes_are_handed_over_each_once(self):
        # Every byte of the archive is in a file unpacked (the part of its packed data that its
        # stream took), a signature the reader checks, or one piece handed to the scan: the
        # pieces' lengths make up the rest exactly, and a piece of one place holds that place's
        # bytes. What the headers gather from all over the archive is checked by its length.
        big_extra = struct.pack("<HH", 0x7A7A, 100) + b"E" * 100
        tail = b"after the stream, within its packed size" * 3
        packed = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = packed.compress(TEXT) + packed.flush()
        entries = [
            stored(b"A.TXT", b"a" * 100, comment=b"c" * 80, extra=big_extra, central_extra=b""),
            deflated(b"B.TXT", TEXT, central_extra=big_extra),
            Entry(name=b"C.TXT", method=8, packed=packed + tail, data=TEXT),
            stored(b"D" * 300 + b".TXT", b"long name"),
        ]
        body = zipbuild.build_zip(entries, comment=b"the archive's comment " * 4)
        consumed = 100 + len(deflated(b"B", TEXT).packed) + len(packed) + len(b"long name")
        signatures = 4 * (2 * len(entries) + 1)
        prefix = b"MZ" + bytes(300)
        cases = [
            ("comments, extra fields, a tail, a long name", body, 0),
            ("a program before it", prefix + body, len(prefix)),
            ("bytes after it", body + b"T" * 90, 90),
        ]
        for label, archive, extra_bytes in cases:
            with self.subTest(label):
                self.clear_out()
                # A prefix moves the offsets: the archive's own offsets stay as built, and the
                # reader finds them moved.
                rc, out = self.run_unzip(archive)
                self.assertEqual(rc, 1, out)  # the long name is renamed
                self.assertEqual(self.problems(), [])
                rows, data = self.pieces()
                self.assertEqual(sum(r[5] for r in rows), len(data))
                self.assertEqual(len(data), len(archive) - consumed - signatures, rows)
                for part, entry, first, last, offset, length in rows:
                    if part != "headers":
                        self.assertEqual(data[offset:offset + length], archive[first:last + 1],
                                         (part, entry))
                parts = sorted((part, entry) for part, entry, *_ in rows)
                expected = [("archive-comment", ""), ("comment", "A.TXT"),
                            ("extra-field", "A.TXT"), ("extra-field", "B.TXT"), ("headers", ""),
                            ("name", "D" * 300 + ".TXT"), ("name", "D" * 300 + ".TXT"),
                            ("stream-tail", "C.TXT")]
                if extra_bytes:
                    expected.append(("unclaimed", ""))
                self.assertEqual(parts, sorted(expected))
        self.assertIn(tail, data)

    def test_the_bytes_after_a_stream_are_told_in_every_method(self):
        # Each method's stream ends where its decoder says: the bytes of the stated packed size
        # after it are a piece of their own, exactly. (xz reads on after a stream, and takes
        # such bytes for damage; zstd likewise.)
        tail = b"TAIL:" + bytes(range(256)) * 2
        methods = [
            (8, lambda d: zlib.compress(d, 9)[2:-4], 0),
            (12, lambda d: __import__("bz2").compress(d), 0),
            (9, deflate64, 0),
            (1, shrink, 0),
            (3, lambda d: reduce_(d, 2), 0),
            (6, lambda d: implode(d, True, True), implode_flags(True, True)),
        ]
        for method, pack, flags in methods:
            with self.subTest(method=method):
                self.clear_out()
                archive = zipbuild.build_zip([Entry(name=b"TEXT.TXT", method=method,
                                                    packed=pack(TEXT) + tail, data=TEXT,
                                                    flags=flags, version_needed=63)])
                rc, out = self.run_unzip(archive)
                self.assertEqual(self.read("TEXT.TXT"), TEXT, out)
                rows, data = self.pieces()
                tails = [data[o:o + n] for part, _, _, _, o, n in rows if part == "stream-tail"]
                self.assertEqual(tails, [tail], out)

    def test_data_the_directory_does_not_list(self):
        first = zip_bytes([("A1.TXT", b"first archive\r\n"), ("A2.COM", EICAR)])
        second = zip_bytes([("B1.TXT", b"second archive\r\n")])
        hidden = build_zip([stored(b"SHOWN.TXT", b"shown"), stored(b"HIDDEN.COM", EICAR),
                         stored(b"LAST.TXT", b"last")], omit=(1,))
        later = build_zip([stored(b"B1.TXT", b"second archive\r\n")], base=len(first))
        cases = [
            ("a local entry in a gap", hidden, {"SHOWN.TXT", "HIDDEN.COM", "LAST.TXT"},
             [("unlisted", "entry", "HIDDEN.COM (at byte 44)", "HIDDEN.COM", "unpacked")]),
            ("two archives joined", first + second, {"A1.TXT", "A2.COM", "B1.TXT"},
             [("unlisted", "entry", "A1.TXT (at byte 0)", "A1.TXT", "unpacked"),
              ("unlisted", "entry", "A2.COM (at byte 51)", "A2.COM", "unpacked")]),
            ("an earlier end record", first + later, {"A1.TXT", "A2.COM", "B1.TXT"},
             [("unlisted", "entry", "A1.TXT (at byte 0)", "A1.TXT", "unpacked"),
              ("unlisted", "entry", "A2.COM (at byte 51)", "A2.COM", "unpacked")]),
            # Handed to the scan as they stand (see the test of the archive's own bytes).
            ("bytes before the archive", b"MZ" + b"\x90" * 500 + second, {"B1.TXT"}, []),
            # An archive written as a stream: its sizes and CRCs stand in data descriptors.
            ("a streamed archive joined", streamed([("S1.TXT", TEXT), ("S2.COM", EICAR)]) + second,
             {"S1.TXT", "S2.COM", "B1.TXT"},
             [("unlisted", "entry", "S1.TXT (at byte 0)", "S1.TXT", "unpacked"),
              ("unlisted", "entry", f"S2.COM (at byte {STREAMED_S2})", "S2.COM", "unpacked")]),
        ]
        for label, archive, files, rows in cases:
            with self.subTest(label):
                self.clear_out()
                rc, out = self.run_unzip(archive)
                self.assertEqual(set(self.out_files()), files, out)
                self.assert_problems(rows)
                if rows:
                    self.assertIn("  Unlisted: ", out)
                self.assertNotIn("Damaged", out)
                self.assertNotIn("Partial", out)
        self.assertEqual(self.read("S1.TXT"), TEXT)
        self.assertEqual(self.read("S2.COM"), EICAR)
        # A bound met among the unlisted entries: the entry it stops is named, and the bytes
        # after the last entry found (the first archive's directory, and what follows it), once.
        cd = first.index(b"PK\x01\x02")
        for tail in (b"", b"JUNK" * 10):
            rows = [("not-unpacked", "bytes", f"{cd}-{len(first) + len(tail) - 1}", "",
                     "not examined: more than 2 files")]
            self.clear_out()
            rc, out = self.run_unzip(first + tail + second, env={"ARCHEX_UNZIP_MAX_FILES": "2"})
            self.assertEqual(self.out_files(), ["A1.TXT", "B1.TXT"], out)
            self.assert_problems([
                ("unlisted", "entry", "A1.TXT (at byte 0)", "A1.TXT", "unpacked"),
                ("not-unpacked", "entry", "A2.COM (at byte 51)", "", "not reached: more than 2 files"),
            ] + rows)

    def test_a_full_disk_names_every_entry_not_unpacked(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root (CI runs as root)")
        # 6 MiB: an archive may take half the room left, so 2.5 MiB of the four 1 MiB files.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", self.out], check=True)
        try:
            blocks = [os.urandom(1 << 20) for _ in range(4)]
            archive = zip_bytes([("F%d.BIN" % i, b) for i, b in enumerate(blocks)])
            rc, out = self.run_unzip(archive)
            self.assertEqual(rc, 1, out)
            self.assertEqual(self.read("F0.BIN"), blocks[0])
            self.assertEqual(self.read("F1.BIN"), blocks[1])
            self.assertTrue(blocks[2].startswith(self.read("F2.BIN")))
            got = self.problems()
            # The archive's own bytes, which no room is left for, are named after the entries.
            self.assertEqual([(k, a, e, f) for k, a, e, f, _ in got],
                             [("partial", "entry", "F2.BIN", "F2.BIN"),
                              ("not-unpacked", "entry", "F3.BIN", ""),
                              ("not-unpacked", "archive", "", "")],
                             out)
            self.assertIn("free space on the disk", got[0][4])
            self.assertIn("  Stopped: passes the free space on the disk", out)
            self.assertIn("  Skipped: F3.BIN (not reached: passes the free space", out)
        finally:
            subprocess.run(["umount", self.out], check=True)

    def test_a_file_size_limit_keeps_what_was_unpacked_and_names_the_rest(self):
        # SIGXFSZ at its default, as a shell starts PKUNZIP: the write that passes the limit is
        # refused, not the end of the process.
        limit = 65536
        big = os.urandom(3 * limit)
        archive = zip_bytes([("A.TXT", TEXT[:1000]), ("BIG.BIN", big), ("Z.COM", EICAR)])
        rc, out = self.run_unzip(archive, wrap=("env", "--default-signal=SIGXFSZ", "prlimit",
                                                f"--fsize={limit}"))
        self.assertEqual(rc, 3, out)
        self.assertEqual(self.out_files(), ["A.TXT", "BIG.BIN"])
        self.assertEqual(self.read("BIG.BIN"), big[:limit])
        self.assertIn("  Partial: BIG.BIN (cannot be written: disk full; kept as far as it "
                      "was read)\n  Stopped: a file reaches the file size limit; the rest is not "
                      "unpacked\n", out)
        self.assertIn("  Skipped: Z.COM (not reached: a file reaches the file size limit)", out)
        self.assertEqual(self.last_run("file"), [("A.TXT",), ("BIG.BIN",)])
        got = self.problems()
        self.assertEqual([(k, a, e, f) for k, a, e, f, _ in got][:2],
                         [("partial", "entry", "BIG.BIN", "BIG.BIN"),
                          ("not-unpacked", "entry", "Z.COM", "")], out)
        self.assertIn("disk full", got[0][4])
        self.assertIn("file size limit", got[1][4])

    def test_every_refusal_to_open_the_archive_is_recorded(self):
        # Whatever keeps the archive from being read, the folder's record says so: a folder
        # whose archive was never opened must not read as one that held nothing. Only a regular
        # file is read, and a link is never followed, wherever it points.
        good = zip_bytes([("A.TXT", b"a")])
        outside = self.root + "-outside.zip"
        with open(outside, "wb") as f:
            f.write(good)
        self.addCleanup(os.unlink, outside)

        def place(kind):
            path = os.path.join(self.root, "FOO.ZIP")
            if os.path.lexists(path):
                os.unlink(path)
            if kind == "fifo":
                os.mkfifo(path)
            elif kind == "inside":
                with open(os.path.join(self.root, "REAL.ZIP"), "wb") as f:
                    f.write(good)
                os.symlink("REAL.ZIP", path)
            elif kind != "none":
                os.symlink(kind, path)

        cases = [
            ("a FIFO", "fifo", " C:\\FOO", {}, "not a regular file, passed over"),
            ("a link to an archive outside the drive", outside, " C:\\FOO", {},
             "link, not followed"),
            ("a link to a device", "/dev/zero", " C:\\FOO", {}, "link, not followed"),
            ("a dangling link", "/nonexistent/x.zip", " C:\\FOO", {}, "link, not followed"),
            ("a link to an archive on the drive", "inside", " C:\\FOO", {}, "link, not followed"),
            ("a missing archive", "none", " C:\\FOO", {}, "File not found"),
            ("a path not found", "none", " C:\\NODIR\\FOO", {}, "path not found"),
            ("a drive that is not there", "none", " Q:\\FOO", {}, "path not found"),
            ("a bad setting", "none", " C:\\FOO", {"ARCHEX_UNZIP_MAX_FILES": "many"},
             "setting ARCHEX_UNZIP_MAX_FILES is not a positive number of bytes"),
        ]
        for label, kind, tail, env, reason in cases:
            with self.subTest(label):
                self.clear_out()
                place(kind)
                rc, out = self.run_unzip(None, tail, env)
                self.assertEqual(rc, 3, out)
                self.assertIn(": " + reason, out)
                self.assertEqual(self.out_files(), [], out)
                self.assertEqual(self.problems(), [("unreadable", "archive", "", "", reason)])

    def test_bounds_stop_bombs_but_not_ordinary_files(self):
        ordinary = b"\0" * (30 << 20) + EICAR
        bomb = b"\0" * (80 << 20)
        rc, out = self.run_unzip(zip_bytes([("ZEROS.BIN", ordinary), ("BOMB.BIN", bomb)],
                                           zipfile.ZIP_DEFLATED))
        self.assertEqual(self.out_files(), ["BOMB.BIN", "ZEROS.BIN"], out)
        self.assertEqual(self.read("ZEROS.BIN"), ordinary)
        self.assertLess(os.path.getsize(os.path.join(self.out, "BOMB.BIN")), len(bomb))
        self.assert_problems([("partial", "entry", "BOMB.BIN", "BOMB.BIN",
                               "unpacks to more than 200 times its packed size")])

    # ---- Safety rules --------------------------------------------------------------------------

    def test_archive_names_resolve_as_dos_names(self):
        archive = zip_bytes([("a.txt", b"a")])
        for tail in ("C:\\FOO", "..\\foo", "\\FOO.ZIP", "c:/foo.zip"):
            with self.subTest(tail=tail):
                self.clear_out()
                rc, out = self.run_unzip(archive, tail)
                self.assertEqual((rc, self.out_files()), (0, ["A.TXT"]), out)
        os.rename(os.path.join(self.root, "FOO.ZIP"), os.path.join(self.root, "long name.zip"))
        self.clear_out()
        p = subprocess.run([PKUNZIP, "C:\\LONGNA~1"], cwd=self.out, capture_output=True,
                           env=dict(os.environ, ARCHEX_DRIVES="C=" + self.root))
        self.assertEqual((p.returncode, self.out_files()), (0, ["A.TXT"]), p.stdout)
        rc, out = self.run_unzip(archive, "C:\\MISSING")
        self.assertEqual(rc, 3)
        self.assertIn("C:\\MISSING.ZIP", out)
        self.assertEqual(self.problems(), [("unreadable", "archive", "", "", "File not found")])

    def test_hostile_names_stay_inside_and_are_named(self):
        archive = zip_bytes([
            ("../../escape1.txt", b"1"),
            ("/etc/escape2.txt", b"2"),
            ("..\\..\\escape3.txt", b"3"),
            ("C:\\AUTOEXEC.BAT", b"4"),
            ("bad\x1b[31mname.txt", b"5"),
        ])
        rc, out = self.run_unzip(archive)
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.out_files(),
                         ["AUTOEXEC.BAT", "BAD__31MNAME.TXT", "ESCAPE1.TXT", "ESCAPE2.TXT",
                          "ESCAPE3.TXT"])
        for n in self.out_files():
            self.assertTrue(stat.S_ISREG(os.lstat(os.path.join(self.out, n)).st_mode), n)
        self.assertNotIn("\x1b", out)
        self.assertIn("  Renamed: bad?[31mname.txt -> BAD__31MNAME.TXT", out)
        self.assert_only_out_changed()

    def test_name_clashes_never_overwrite(self):
        with open(os.path.join(self.out, "readme.txt"), "wb") as f:
            f.write(b"mine")
        outside = os.path.join(self.root, "precious")
        with open(outside, "wb") as f:
            f.write(b"precious")
        os.symlink(outside, os.path.join(self.out, "TRAP.TXT"))
        archive = zip_bytes([("README.TXT", b"first"), ("docs/ReadMe.txt", b"second"),
                             ("trap.txt", b"overwrite")])
        rc, out = self.run_unzip(archive)
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.out_files(),
                         ["README~1.TXT", "README~2.TXT", "TRAP.TXT", "TRAP~1.TXT", "readme.txt"])
        self.assertEqual(self.read("readme.txt"), b"mine")
        self.assertEqual(self.read("README~1.TXT"), b"first")
        self.assertEqual(self.read("README~2.TXT"), b"second")
        self.assertEqual(self.read("TRAP~1.TXT"), b"overwrite")
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.assertIn("  Renamed: README.TXT -> README~1.TXT (name in use)", out)
        self.assertIn("  Renamed: README.TXT -> README~2.TXT (name in use)", out)
        self.assertIn("  Renamed: TRAP.TXT -> TRAP~1.TXT (name in use)", out)
        self.assert_only_out_changed(extra={"precious"})

    def test_a_directory_that_refuses_files_is_an_error(self):
        os.chmod(self.root, 0o755)
        os.chmod(self.out, 0o555)
        rc, out = self.run_unzip(zip_bytes([("a.txt", b"a")]), as_nobody=True)
        os.chmod(self.out, 0o755)
        self.assertEqual((rc, self.out_files()), (3, []), out)
        self.assertIn("PKUNZIP: the unpacking record cannot be written: access denied", out)
        self.assertIn("  Skipped: A.TXT (cannot be created: access denied)", out)

    def test_bad_setting_unpacks_nothing(self):
        rc, out = self.run_unzip(zip_bytes([("a.txt", b"a")]),
                                 env={"ARCHEX_UNZIP_MAX_TOTAL": "lots"})
        self.assertEqual((rc, self.out_files()), (3, []))
        self.assertIn("ARCHEX_UNZIP_MAX_TOTAL", out)


    # ---- Switches ------------------------------------------------------------------------

    def switch_archive(self):
        """An archive of every kind of entry the list and the test tell apart."""
        return build_zip([
            deflated(b"README.TXT", TEXT, dos_time=0x53C0, dos_date=0x1A22),  # 01-02-93 10:30a
            stored(b"DOCS/", b""),
            stored(b"DOCS/A.TXT", b"abc", dos_time=0xBF7D, dos_date=0x2B9F),  # 12-31-01 11:59p
            stored(b"SECRET.TXT", b"twelve bytes", flags=0x1),
            stored("caf\u00e9.txt".encode(), b"x", flags=0x800),
            stored("evil\u202etxt.com".encode(), EICAR, flags=0x800),
            Entry(name=b"LINK", method=0, packed=b"/etc/passwd", data=b"/etc/passwd",
                  made_by=(3 << 8) | 20, external_attr=0o120777 << 16),
            stored(b"BAD.TXT", b"damaged data", crc=0x12345678),
            Entry(name=b"ODD.BIN", method=77, packed=b"??", data=b"xy"),
        ])

    def test_list_names_every_entry_and_writes_nothing(self):
        archive = self.switch_archive()
        for switch in ("-V", "-v", "/V"):
            with self.subTest(switch=switch):
                rc, out = self.run_unzip(archive, f" {switch} C:\\FOO", env={"TZ": "UTC"})
                self.assertEqual((rc, os.listdir(self.out)), (0, []), out)
                golden = os.path.join(GOLDEN, "pkunzip_v.txt")
                if os.environ.get("ARCHEX_UPDATE_GOLDEN") == "1":
                    with open(golden, "w", encoding="utf-8") as f:
                        f.write(out)
                with open(golden, encoding="utf-8") as f:
                    self.assertEqual(out, f.read())

    def test_test_decodes_every_entry_and_writes_nothing(self):
        rc, out = self.run_unzip(self.switch_archive(), " -T C:\\FOO")
        self.assertEqual((rc, os.listdir(self.out)), (2, []), out)
        for line in ("  Testing: README.TXT  OK", "  Testing: DOCS/A.TXT  OK",
                     "  Not tested: SECRET.TXT (encrypted)", "  Testing: caf\u00e9.txt  OK",
                     "  Testing: evil?txt.com  OK", "  Not tested: LINK (symbolic link)",
                     "  Testing: BAD.TXT  damaged (CRC error",
                     "  Not tested: ODD.BIN (compression method 77 is not known)",
                     "PKUNZIP: 8 file(s): 4 OK, 1 damaged, 3 not tested; the archive is damaged"):
            self.assertIn(line, out)
        self.assertNotIn("DOCS/\n", out)
        # A sound archive tests clean; the bounds on one file hold for a test too.
        rc, out = self.run_unzip(zip_bytes([("a.txt", b"a"), ("b.txt", b"b" * 5000)]), " -t C:\\FOO")
        self.assertEqual((rc, os.listdir(self.out)), (0, []), out)
        self.assertIn("PKUNZIP: 2 file(s): 2 OK, 0 damaged, 0 not tested", out)
        rc, out = self.run_unzip(None, " -T C:\\FOO", env={"ARCHEX_UNZIP_MAX_ENTRY": "1K"})
        self.assertEqual(rc, 1, out)
        self.assertIn("  Testing: b.txt  not tested in full (larger than the limit of 1024 bytes "
                      "for one file)", out)

    def test_a_switch_it_does_not_know_is_refused_and_nothing_unpacked(self):
        archive = zip_bytes([("a.txt", b"a")])
        for tail in (" -X C:\\FOO", " C:\\FOO /D", " -VX C:\\FOO", " - C:\\FOO", " -o C:\\FOO"):
            with self.subTest(tail=tail):
                rc, out = self.run_unzip(archive, tail)
                word = [w for w in tail.split() if w[0] in "-/" and w.upper() not in ("-V",)][0]
                self.assertEqual((rc, os.listdir(self.out)), (3, []), out)
                self.assertEqual(out, f"PKUNZIP: unknown switch {word}; nothing unpacked\n"
                                      "Usage: PKUNZIP [-V] [-T] archive[.ZIP]\n")


if __name__ == "__main__":
    PKUNZIP = os.path.abspath(sys.argv.pop(1))
    unittest.main()
