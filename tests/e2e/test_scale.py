#!/usr/bin/env python3
"""archex and archex-batch at scale and at the length limits, run with the directory as the
argument and no terminal (the screen is not the point here).

Hundreds of archives with long host names, seen under aliases that share their first characters:
every archive must be processed, under an alias of its own that finds that archive again. The
command lines at their limits: a target directory of 105 characters passes the listing command and
one of 106 is fatal error 5 in line 2; archex-batch's scan command passes at 40 characters and
fails at 41, where the error-trap handler's second error ends the run. bench/scale_bench.py runs
the same over 10,000 archives."""

import io
import os
import re
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import E2ETest, program  # noqa: E402

FATAL = re.compile(r"^(.*) in line (\d+) of module ARX2     at address [0-9A-F]{4}:[0-9A-F]{4}$",
                   re.M)


def archive(member, data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(member, data)
    return buf.getvalue()


def deep_path(length, root="C:"):
    """A DOS path of exactly length characters: 8-character components, then a shorter last one."""
    parts = []
    text = root
    n = 0
    while length - len(text) > 9:
        parts.append(f"D{n:07d}")
        text += "\\" + parts[-1]
        n += 1
    last = "L" * (length - len(text) - 1)
    parts.append(last)
    return text + "\\" + last, parts


class ScaleTest(E2ETest):
    def run_batch(self, name, target, **env):
        """Runs a program without a terminal; gives its standard output."""
        result = subprocess.run([program(name), target], cwd=self.drive_c,
                                env=dict(os.environ, **self.env(ARCHEX_CLAMAV_DB="none", **env)),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=280,
                                start_new_session=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode("latin-1").replace("\r", "")

    def test_hundreds_of_long_names_each_processed_under_an_alias_of_its_own(self):
        # A long folder name on the way, and archive names alike in their first characters, so
        # that the aliases run to two and three digits.
        zips = os.path.join(self.drive_c, "A Long Folder Name", "zips of the day")
        os.makedirs(zips)
        count = 300
        for i in range(count):
            host = f"longarchive number {i:04d} of the series.zip"
            with open(os.path.join(zips, host), "wb") as f:
                f.write(archive("WHICH.TXT", host.encode()))
        self.run_batch("archex-batch", "C:\\ALONGF~1\\ZIPSOF~1")
        subdirs = sorted(e for e in os.listdir(zips) if os.path.isdir(os.path.join(zips, e)))
        self.assertEqual(len(subdirs), count)
        self.assertIn("LONGA~10", subdirs)
        self.assertIn("LONG~100", subdirs)
        # Each subdirectory holds the archive that its alias names: none missed, none twice.
        unpacked = set()
        for d in subdirs:
            with open(os.path.join(zips, d, "WHICH.TXT")) as f:
                unpacked.add(f.read())
        self.assertEqual(len(unpacked), count)
        self.assertEqual(self.exit_dir(), zips)
        with open(os.path.join(zips, "ARX.RPT"), "rb") as f:
            self.assertIn(b"Summary: %d files scanned" % (2 * count), f.read())

    def test_command_line_length_limits(self):
        cases = [
            # (program, target_dir length, what ends the run)
            ("archex", 105, None),
            ("archex", 106, ("Illegal function call", "2")),
            ("archex-batch", 40, None),
            ("archex-batch", 41, ("File not found", "700")),
        ]
        for name, length, fatal in cases:
            with self.subTest(program=name, length=length):
                target, parts = deep_path(length)
                self.assertEqual(len(target), length)
                host = os.path.join(self.drive_c, *parts)
                os.makedirs(host)
                with open(os.path.join(host, "FOO.ZIP"), "wb") as f:
                    f.write(archive("FOO.TXT", b"foo\r\n"))
                out = self.run_batch(name, target)
                found = FATAL.findall(out)
                if fatal is None:
                    self.assertEqual(found, [], out)
                    self.assertTrue(os.path.isfile(os.path.join(host, "FOO", "FOO.TXT")))
                    report = os.path.join(host, "FOO" if name == "archex" else "", "ARX.RPT")
                    self.assertTrue(os.path.isfile(report))
                    self.assertEqual(self.exit_dir(), host)
                else:
                    self.assertEqual(found, [fatal], out)
                    # 106: nothing was started; 41: everything unpacked, no scan ran.
                    unpacked = os.path.isfile(os.path.join(host, "FOO", "FOO.TXT"))
                    self.assertEqual(unpacked, name == "archex-batch")
                    self.assertFalse(os.path.exists(os.path.join(host, "ARX.RPT")))
                self.fresh_drive()

    def fresh_drive(self):
        subprocess.run(["rm", "-rf", self.drive_c], check=True)
        os.makedirs(self.drive_c)
        if os.path.exists(self.exit_file):
            os.remove(self.exit_file)


if __name__ == "__main__":
    unittest.main()
