#!/usr/bin/env python3
"""End-to-end checks of PKUNZIP.EXE on archives built here, hostile ones included.

Each case unpacks into C:\\OUT of a fresh drive C: and checks exactly which files land there, that
nothing appears anywhere else, and that the console names every skip, rename and removal.
Usage: pkunzip_test.py PATH/TO/PKUNZIP.EXE
"""

import io
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

PKUNZIP = None


def zip_bytes(entries, compression=zipfile.ZIP_STORED):
    """entries: (name or ZipInfo, data) pairs."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def patch_headers(data, local_offset, central_offset, fmt, value, xor=False):
    """Changes one field in the first local header and the first central header."""
    b = bytearray(data)
    for sig, off in ((b"PK\x03\x04", local_offset), (b"PK\x01\x02", central_offset)):
        i = b.find(sig) + off
        size = struct.calcsize(fmt)
        old = struct.unpack(fmt, b[i:i + size])[0]
        b[i:i + size] = struct.pack(fmt, old ^ value if xor else value)
    return bytes(b)


def unix_info(name, mode):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    return info


def symlink_info(name):
    return unix_info(name, 0o120777)


def tree(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


class PkunzipTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.out = os.path.join(self.root, "OUT")
        os.mkdir(self.out)

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_unzip(self, archive, tail=" C:\\FOO", env=None, as_nobody=False):
        with open(os.path.join(self.root, "FOO.ZIP"), "wb") as f:
            f.write(archive)
        full_env = dict(os.environ, ARCHEX_DRIVES="C=" + self.root)
        for k in list(full_env):
            if k.startswith("ARCHEX_UNZIP_"):
                del full_env[k]
        full_env.update(env or {})
        cmd = [PKUNZIP, tail]
        if as_nobody and os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
        p = subprocess.run(cmd, cwd=self.out, env=full_env, capture_output=True, timeout=60)
        self.assertEqual(p.stderr, b"")
        return p.returncode, p.stdout.decode("latin-1")

    def out_files(self):
        return sorted(os.listdir(self.out))

    def read(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()

    def assert_only_out_changed(self, extra=()):
        self.assertEqual(tree(self.root) - {"FOO.ZIP", "OUT"} - set(extra),
                         {os.path.join("OUT", n) for n in self.out_files()})

    def test_methods_and_folders_unpack_flat(self):
        data = b"line of text\r\n" * 500
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("stored.txt", data, zipfile.ZIP_STORED)
            z.writestr("docs/deep/deflated.txt", data, zipfile.ZIP_DEFLATED)
            z.writestr("docs/", b"")
            z.writestr("bzip2.txt", data, zipfile.ZIP_BZIP2)
            z.writestr("empty", b"")
        rc, out = self.run_unzip(buf.getvalue())
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.out_files(), ["BZIP2.TXT", "DEFLATED.TXT", "EMPTY", "STORED.TXT"])
        for n in ("BZIP2.TXT", "DEFLATED.TXT", "STORED.TXT"):
            self.assertEqual(self.read(n), data)
        self.assertIn("  Extracting: STORED.TXT\n", out)
        self.assertIn("  Inflating: DEFLATED.TXT\n", out)
        self.assertIn("4 file(s) unpacked, 0 skipped", out)
        self.assert_only_out_changed()

    def test_archive_names_resolve_as_dos_names(self):
        archive = zip_bytes([("a.txt", b"a")])
        for tail in ("C:\\FOO", "..\\foo", "\\FOO.ZIP", "c:/foo.zip"):
            with self.subTest(tail=tail):
                for n in self.out_files():
                    os.unlink(os.path.join(self.out, n))
                rc, out = self.run_unzip(archive, tail)
                self.assertEqual((rc, self.out_files()), (0, ["A.TXT"]), out)
        os.rename(os.path.join(self.root, "FOO.ZIP"), os.path.join(self.root, "long name.zip"))
        for n in self.out_files():
            os.unlink(os.path.join(self.out, n))
        p = subprocess.run([PKUNZIP, "C:\\LONGNA~1"], cwd=self.out, capture_output=True,
                           env=dict(os.environ, ARCHEX_DRIVES="C=" + self.root))
        self.assertEqual((p.returncode, self.out_files()), (0, ["A.TXT"]), p.stdout)
        rc, out = self.run_unzip(archive, "C:\\MISSING")
        self.assertEqual(rc, 3)
        self.assertIn("C:\\MISSING.ZIP", out)

    def test_hostile_names_stay_inside_and_are_named(self):
        archive = zip_bytes([
            ("../../escape1.txt", b"1"),
            ("/etc/escape2.txt", b"2"),
            ("..\\..\\escape3.txt", b"3"),
            ("C:\\AUTOEXEC.BAT", b"4"),
            ("bad\x1b[31mname.txt", b"5"),
            ("sub/..", b"6"),
            (symlink_info("link"), b"/etc/passwd"),
            (symlink_info("../uplink"), b"/"),
            (unix_info("fifo", 0o010644), b""),
            (unix_info("tty", 0o020620), b""),
        ])
        rc, out = self.run_unzip(archive)
        self.assertEqual(rc, 1, out)
        self.assertEqual(self.out_files(),
                         ["AUTOEXEC.BAT", "BAD__31MNAME.TXT", "ESCAPE1.TXT", "ESCAPE2.TXT",
                          "ESCAPE3.TXT", "FIFO"])
        # The library reads a FIFO entry as a plain file: it lands as an empty regular file.
        for n in self.out_files():
            self.assertTrue(stat.S_ISREG(os.lstat(os.path.join(self.out, n)).st_mode), n)
        self.assertNotIn("\x1b", out)
        self.assertIn("  Renamed: bad?[31mname.txt -> BAD__31MNAME.TXT", out)
        self.assertIn("  Skipped: sub/.. (no usable file name)", out)
        self.assertIn("  Skipped: link (symbolic link, not made)", out)
        self.assertIn("  Skipped: ../uplink (symbolic link, not made)", out)
        self.assertIn("  Skipped: tty (device or special file, not made)", out)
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

    def test_entries_the_library_cannot_decode_are_skipped(self):
        plain = zip_bytes([("secret.txt", b"x" * 50)])
        cases = [
            ("encrypted flag", patch_headers(plain, 6, 8, "<H", 1, xor=True), "encrypted"),
            ("implode", patch_headers(plain, 8, 10, "<H", 6), "imploded"),
            ("shrink", patch_headers(plain, 8, 10, "<H", 1), "shrinking"),
            ("reduce", patch_headers(plain, 8, 10, "<H", 2), "reduc"),
        ]
        if shutil.which("zip"):
            src = os.path.join(self.root, "secret.txt")
            with open(src, "wb") as f:
                f.write(b"x" * 50)
            target = os.path.join(self.root, "enc.zip")
            subprocess.run(["zip", "-q", "-j", "-P", "pw", target, src], check=True)
            os.unlink(src)
            with open(target, "rb") as f:
                cases.append(("zip -P", f.read(), "encrypted"))
            os.unlink(target)
        for label, archive, reason in cases:
            with self.subTest(label):
                rc, out = self.run_unzip(archive)
                self.assertEqual((rc, self.out_files()), (1, []), out)
                self.assertRegex(out, "  Skipped: secret.txt \\(.*" + reason)
                self.assertIn("0 file(s) unpacked, 1 skipped", out)

    def test_damaged_data_is_removed_and_the_rest_stays(self):
        good = os.urandom(20000)
        crc = patch_headers(zip_bytes([("bad.bin", b"y" * 100)]), 14, 16, "<I", 0xFF, xor=True)
        rc, out = self.run_unzip(crc)
        self.assertEqual((rc, self.out_files()), (2, []), out)
        self.assertRegex(out, "  Removed: BAD.BIN \\(damaged: .*CRC")

        whole = zip_bytes([("good.bin", good), ("cut.bin", os.urandom(40000))],
                          zipfile.ZIP_DEFLATED)
        cut = whole[:whole.find(b"PK\x03\x04", 10) + 20000]
        rc, out = self.run_unzip(cut)
        self.assertEqual(rc, 2, out)
        self.assertEqual(self.out_files(), ["GOOD.BIN"])
        self.assertEqual(self.read("GOOD.BIN"), good)
        self.assertRegex(out, "  Removed: CUT.BIN \\(damaged: ")

        rc, out = self.run_unzip(b"not a zip archive at all")
        self.assertEqual((rc, self.out_files()), (2, ["GOOD.BIN"]), out)

    def test_bounds_against_bombs(self):
        zeros = b"\0" * (3 << 20)
        bomb = zip_bytes([("small.txt", b"ok"), ("bomb.bin", zeros)], zipfile.ZIP_DEFLATED)
        many = zip_bytes([("f%d.txt" % i, b"x") for i in range(5)])
        big = zip_bytes([("a.bin", os.urandom(60000)), ("b.bin", os.urandom(60000)),
                         ("c.bin", b"c")])
        cases = [
            ("ratio by default", bomb, {}, ["SMALL.TXT"],
             "  Removed: BOMB.BIN (unpacks to more than 200 times its packed size)"),
            ("ratio setting", bomb, {"ARCHEX_UNZIP_MAX_RATIO": "5000"},
             ["BOMB.BIN", "SMALL.TXT"], None),
            ("entry size", bomb, {"ARCHEX_UNZIP_MAX_ENTRY": "1M"}, ["SMALL.TXT"],
             "  Skipped: bomb.bin (larger than the limit of 1048576 bytes for one file)"),
            ("file count", many, {"ARCHEX_UNZIP_MAX_FILES": "3"}, ["F0.TXT", "F1.TXT", "F2.TXT"],
             "  Stopped: more than 3 files in the archive; the rest is not unpacked"),
            ("total size", big, {"ARCHEX_UNZIP_MAX_TOTAL": "100K"}, ["A.BIN"],
             "  Removed: B.BIN (passes the limit of 102400 bytes for the whole archive)"),
        ]
        for label, archive, env, files, line in cases:
            with self.subTest(label):
                for n in self.out_files():
                    os.unlink(os.path.join(self.out, n))
                rc, out = self.run_unzip(archive, env=env)
                self.assertEqual(self.out_files(), files, out)
                self.assertEqual(rc, 0 if line is None else 1, out)
                if line:
                    self.assertIn(line, out)

    def test_a_directory_that_refuses_files_is_an_error(self):
        os.chmod(self.root, 0o755)
        os.chmod(self.out, 0o555)
        rc, out = self.run_unzip(zip_bytes([("a.txt", b"a")]), as_nobody=True)
        os.chmod(self.out, 0o755)
        self.assertEqual((rc, self.out_files()), (3, []), out)
        self.assertIn("  Skipped: A.TXT (cannot be created: access denied)", out)

    def test_bad_setting_unpacks_nothing(self):
        rc, out = self.run_unzip(zip_bytes([("a.txt", b"a")]),
                                 env={"ARCHEX_UNZIP_MAX_TOTAL": "lots"})
        self.assertEqual((rc, self.out_files()), (3, []))
        self.assertIn("ARCHEX_UNZIP_MAX_TOTAL", out)


if __name__ == "__main__":
    PKUNZIP = os.path.abspath(sys.argv.pop(1))
    unittest.main()
