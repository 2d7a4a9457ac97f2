#!/usr/bin/env python3
"""Implode (method 6): the tests' encoder against Info-ZIP unzip, and the decoder (through
zip_decode, and PKUNZIP where the build has it) against the encoder, byte for byte, in all four
variants (4K or 8K window, two or three trees). Damaged streams end in exit 2, never a hang.
Usage: test_implode.py PATH/TO/zip_decode"""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zipmethods import reference, sample_data  # noqa: E402
from zipmethods.implode import (Imploder, implode, implode_flags, implode_repeated,  # noqa: E402
                                tree_bytes)
from zipmethods.zipbuild import Entry, write_zip  # noqa: E402

ZIP_DECODE = None
VARIANTS = [(False, False), (False, True), (True, False), (True, True)]


def variant_name(large_window, literal_tree):
    return "%s window, %s trees" % ("8K" if large_window else "4K", 3 if literal_tree else 2)


def limits_data(window):
    """Data whose coding needs the shortest and the longest matches, the extra length byte, and
    the farthest distance: short repeats in text, a long run of zeros, a block seen again one
    window later."""
    block = random.Random(5).randbytes(window)
    return sample_data.text(4000, seed=7) + bytes(3000) + block + block + b"abcabd" * 50


INPUTS = {
    "text": sample_data.text(120_000),
    "binary": sample_data.binary(80_000),
    "empty": b"",
    "one byte": b"Q",
}


class ImplodeTest(unittest.TestCase):
    def check_archive(self, packed, data, flags, label):
        """The packed data decodes to data through unzip, zip_decode and PKUNZIP."""
        reference.check_archive(self, ZIP_DECODE, "IMPLODE.ZIP",
                                Entry(b"DATA.BIN", 6, packed, data, flags=flags), label)

    def test_inputs_in_every_variant(self):
        for large, lit in VARIANTS:
            for name, data in INPUTS.items():
                label = "%s, %s" % (name, variant_name(large, lit))
                with self.subTest(label):
                    self.check_archive(implode(data, large, lit), data, implode_flags(large, lit),
                                       label)

    def test_shortest_and_longest_matches(self):
        for large, lit in VARIANTS:
            label = variant_name(large, lit)
            with self.subTest(label):
                enc = Imploder(large, lit)
                data = limits_data(enc.window)
                matches = [t for t in enc.tokens(data) if not isinstance(t, int)]
                lengths = {m[0] for m in matches}
                # The coding holds what it is meant to show.
                self.assertIn(enc.min_match, lengths, label)
                self.assertIn(enc.min_match + 63 + 255, lengths, label)
                self.assertTrue(any(enc.min_match + 63 < n < enc.min_match + 63 + 255
                                    for n in lengths), label)
                self.assertIn(enc.window, {m[1] for m in matches}, label)
                self.assertIn(1, {m[1] for m in matches}, label)
                self.check_archive(implode(data, large, lit), data, implode_flags(large, lit),
                                   label)

    def test_multi_megabyte(self):
        chunk = sample_data.text(160_000, seed=3) + sample_data.binary(96_000, seed=4)
        for large, lit in [(False, False), (True, True)]:
            label = variant_name(large, lit)
            with self.subTest(label):
                self.check_archive(implode_repeated(chunk, 12, large, lit), chunk * 12,
                                   implode_flags(large, lit), label)

    def test_matches_cut_across_reads(self):
        data = limits_data(8192) + INPUTS["text"][:20_000]
        packed = implode(data, True, True)
        for read_size in (1, 7, 321, 4097):
            rc, out, err = reference.zip_decode(ZIP_DECODE, 6, 6, len(data), packed, read_size)
            self.assertEqual(rc, 0, "read size %d: %s" % (read_size, err))
            self.assertTrue(out == data, "read size %d" % read_size)

    def crafted(self, tokens, large=True):
        """A stream of the given tokens, as the encoder codes them (2 trees)."""
        enc = Imploder(large, False)
        trees = enc.trees(tokens)
        return enc.header(trees) + enc.symbols(tokens, trees).getvalue()

    def test_points_the_format_leaves_open_decode_as_unzip_does(self):
        # A match that reaches before the start of the data copies zeros from there.
        packed = self.crafted([(10, 100), 65])
        self.check_archive(packed, bytes(10) + b"A", 2, "before the start")
        # An empty entry still has its trees.
        self.check_archive(self.crafted([]), b"", 2, "empty with trees")
        rc, out, err = reference.zip_decode(ZIP_DECODE, 6, 2, 0, b"")
        self.assertEqual((rc, out), (2, b""), "empty without trees")
        self.assertIn("imploded data ends early", err)
        with tempfile.TemporaryDirectory() as folder:
            archive = os.path.join(folder, "EMPTY.ZIP")
            write_zip(archive, [Entry(b"EMPTY", 6, b"", b"", flags=2)])
            self.assertNotEqual(reference.unzip_output(archive)[0], 0, "unzip: empty, no trees")

    def test_output_ends_at_the_stated_size(self):
        # unzip writes the whole of a last match that runs past the size; the decoder stops there.
        packed = self.crafted([97, 98, (50, 2)])
        rc, out, err = reference.zip_decode(ZIP_DECODE, 6, 2, 20, packed)
        self.assertEqual((rc, out), (0, b"ab" * 10), err)

    def test_bad_trees(self):
        distance_tree = tree_bytes([6] * 64)
        cases = {
            "incomplete": tree_bytes([7] * 64),
            "over-subscribed": tree_bytes([5] * 64),
            "too few lengths": tree_bytes([5] * 32),
            "too many lengths": tree_bytes([6] * 80),
        }
        for name, length_tree in cases.items():
            with self.subTest(name):
                packed = length_tree + distance_tree + bytes(20)
                rc, out, err = reference.zip_decode(ZIP_DECODE, 6, 2, 2, packed)
                self.assertEqual((rc, out), (2, b""), name)
                self.assertIn("invalid implode tree", err)
                with tempfile.TemporaryDirectory() as folder:
                    archive = os.path.join(folder, "BAD.ZIP")
                    write_zip(archive, [Entry(b"BAD", 6, packed, b"ab", flags=2)])
                    self.assertNotEqual(reference.unzip_output(archive)[0], 0, "unzip: " + name)

    def test_truncated_streams_are_damaged(self):
        data = INPUTS["text"][:20_000]
        for large, lit in VARIANTS:
            flags = implode_flags(large, lit)
            packed = implode(data, large, lit)
            for cut in (0, 1, 40, len(packed) // 2, len(packed) - 1):
                label = "%s, cut to %d of %d" % (variant_name(large, lit), cut, len(packed))
                with self.subTest(label):
                    rc, out, err = reference.zip_decode(ZIP_DECODE, 6, flags, len(data),
                                                        packed[:cut])
                    self.assertEqual(rc, 2, label)
                    self.assertIn("imploded data ends early", err, label)
                    self.assertTrue(data.startswith(out), label)

    def test_random_and_corrupted_streams(self):
        rng = random.Random(11)
        valid = implode(INPUTS["text"][:5000], True, True)
        for i in range(60):
            flags = rng.choice([0, 2, 4, 6])
            size = rng.randint(0, 200_000)
            packed = reference.random_or_corrupted(rng, valid, i)
            rc, out, err = reference.zip_decode(ZIP_DECODE, 6, flags, size, packed)
            label = "stream %d: %s" % (i, err)
            self.assertIn(rc, (0, 2), label)
            self.assertEqual(len(out), size if rc == 0 else len(out), label)
            self.assertLessEqual(len(out), size, label)


if __name__ == "__main__":
    ZIP_DECODE = sys.argv.pop(1)
    unittest.main()
