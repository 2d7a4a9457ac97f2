#!/usr/bin/env python3
"""Whole compressed files (gzip, bzip2, xz, compress, lzip, LZMA alone, zstd), written by the
programs that make them, decoded by compressed_decode as SCAN decodes them: every byte the same,
in large reads and in small ones; members one after the other; what each program does with data
after the last member; files cut short or damaged end in damage with what came before them; and
what is no compressed file is not taken for one.
Usage: test_compressed.py PATH/TO/zip_decode   (compressed_decode in ARCHEX_COMPRESSED_DECODE)"""

import lzma
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zipmethods import sample_data  # noqa: E402

DECODE = os.environ.get("ARCHEX_COMPRESSED_DECODE")

# The form's name as the decoder says it, and the command that writes it to standard output.
FORMS = {
    "gzip": ["gzip", "-c"],
    "bzip2": ["bzip2", "-c"],
    "xz": ["xz", "-c"],
    "compress": ["compress", "-c"],
    "lzip": ["lzip", "-c"],
    "LZMA alone": ["xz", "-c", "--format=lzma"],
    "zstd": ["zstd", "-q", "-c"],
}


def written(form, data, *options):
    argv = FORMS[form] + list(options)
    p = subprocess.run(argv, input=data, capture_output=True, check=False)
    # compress leaves a file that would grow as it is, exit code 2, and writes it all the same.
    if p.returncode not in (0, 2) or not p.stdout:
        raise AssertionError("%s failed: %s" % (argv, p.stderr))
    return p.stdout


def decode(data, read_size=None):
    """Exit code, unpacked bytes and the form named, as compressed_decode gives them."""
    argv = [DECODE] + ([str(read_size)] if read_size else [])
    p = subprocess.run(argv, input=data, capture_output=True, timeout=120)
    err = p.stderr.decode()
    form = err.splitlines()[0].removeprefix("form: ") if err else ""
    return p.returncode, p.stdout, form, err


class CompressedFileTest(unittest.TestCase):
    def test_every_form_decodes_what_its_program_wrote(self):
        inputs = [
            ("text", sample_data.text(300_000)),
            ("binary", sample_data.binary(200_000)),
            ("runs", sample_data.runs(500_000)),
            ("empty", b""),
            ("one byte", b"\x1f"),
        ]
        for form in FORMS:
            for label, data in inputs:
                with self.subTest(form=form, data=label):
                    packed = written(form, data)
                    rc, out, named, err = decode(packed)
                    self.assertEqual((rc, named), (0, form), err)
                    self.assertTrue(out == data, "other bytes")
                    if label == "text":
                        rc, out, _, err = decode(packed, read_size=7)
                        self.assertEqual(rc, 0, err)
                        self.assertTrue(out == data, "other bytes in reads of 7")

    def test_compress_at_every_code_size_and_through_clears(self):
        # Random letters fill the table fast and keep the ratio falling, so that compress clears
        # it again and again; -b10 to -b16 as compress writes them (its -b9 and -C output its own
        # uncompress cannot read back).
        rng = random.Random(5)
        noisy = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(1_500_000))
        for bits in range(10, 17):
            with self.subTest(bits=bits):
                packed = written("compress", noisy, "-b%d" % bits)
                self.assertEqual(packed[2] & 0x1F, bits)
                rc, out, _, err = decode(packed)
                self.assertEqual(rc, 0, err)
                self.assertTrue(out == noisy, "other bytes")

    def test_members_one_after_the_other_and_data_after_the_last(self):
        a, b = sample_data.text(20_000, seed=3), sample_data.binary(30_000, seed=4)
        for form in ("gzip", "bzip2", "xz", "lzip", "zstd"):
            with self.subTest(form=form, case="two members"):
                rc, out, _, err = decode(written(form, a) + written(form, b))
                self.assertEqual(rc, 0, err)
                self.assertTrue(out == a + b, "other bytes")
        # gzip and lzip pass over what follows the last member; xz and zstd do not.
        for form, rc_want in (("gzip", 0), ("lzip", 0), ("xz", 2), ("zstd", 2)):
            with self.subTest(form=form, case="data after the last member"):
                rc, out, _, err = decode(written(form, a) + b"\x00trailing bytes\x00")
                self.assertEqual(rc, rc_want, err)
                self.assertTrue(out == a if rc_want == 0 else a.startswith(out), "other bytes")

    def test_cut_short_and_damaged_files_end_in_damage_after_their_good_bytes(self):
        data = sample_data.text(200_000, seed=9)
        for form in FORMS:
            packed = written(form, data)
            damaged = bytearray(packed)
            damaged[len(packed) // 2] ^= 0x55
            rows = [("cut short", packed[:len(packed) // 2]), ("a byte changed", bytes(damaged))]
            if form != "compress":  # its data ends where the file ends
                rows.append(("cut before its end", packed[:-1]))
            for label, bad in rows:
                with self.subTest(form=form, case=label):
                    rc, out, named, err = decode(bad)
                    self.assertEqual(named, form)
                    if form == "compress" and label == "cut short":
                        # No end of its own and no check: a .Z cut short is its first part.
                        self.assertEqual(rc, 0, err)
                    elif form == "compress":
                        continue  # LZW has no check: a changed byte changes the bytes
                    else:
                        self.assertEqual(rc, 2, err)
                        self.assertIn("compressed_decode: ", err)
                    # A changed byte may decode to other bytes before the check fails.
                    if label != "a byte changed":
                        self.assertTrue(data.startswith(out), "bytes that are not the start")

    def test_what_is_no_compressed_file_is_not_taken_for_one(self):
        rng = random.Random(1)
        rows = [
            ("text", sample_data.text(5000)),
            ("noise", rng.randbytes(5000)),
            ("short", b"\x1f"),
            ("gzip magic, other method", b"\x1f\x8b\x07" + bytes(40)),
            ("compress magic, reserved bits", b"\x1f\x9d\xf0" + bytes(40)),
            ("compress magic, code size 8", b"\x1f\x9d\x88" + bytes(40)),
            ("lzip of a version to come", b"LZIP\x02" + bytes(40)),
            # LZMA alone has no magic number: a header that no writer makes.
            ("odd dictionary size", bytes([0x5D]) + (12345).to_bytes(4, "little") +
             b"\xff" * 8 + bytes(20)),
            ("properties out of range", bytes([225]) + (1 << 16).to_bytes(4, "little") +
             b"\xff" * 8 + bytes(20)),
            ("stream not starting with 0", lzma.compress(b"x" * 100, format=lzma.FORMAT_ALONE)[:13]
             + b"\x01" + bytes(20)),
        ]
        for label, data in rows:
            with self.subTest(label):
                rc, _, named, _ = decode(data)
                self.assertEqual((rc, named), (4, "no compressed form"))
        # The dictionary sizes .lzma writers use, 2^n and 2^n + 2^(n-1), are taken.
        for preset in (0, 6, 9):
            with self.subTest(preset=preset):
                rc, out, named, err = decode(lzma.compress(b"abc" * 999, format=lzma.FORMAT_ALONE,
                                                           preset=preset))
                self.assertEqual((rc, named, out), (0, "LZMA alone", b"abc" * 999), err)
        filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 3 << 20}]
        rc, out, named, err = decode(lzma.compress(b"xyz" * 999, format=lzma.FORMAT_ALONE,
                                                   filters=filters))
        self.assertEqual((rc, named, out), (0, "LZMA alone", b"xyz" * 999), err)


if __name__ == "__main__":
    sys.argv.pop(1)  # zip_decode: not needed here
    if not DECODE:
        sys.exit("ARCHEX_COMPRESSED_DECODE is not set")
    unittest.main()
