#!/usr/bin/env python3
"""Reduce (methods 2 to 5, compression factors 1 to 4): the tests' encoder and the decoder (through
zip_decode, and PKUNZIP where the build has it) byte for byte on every factor, and damaged streams
ending in a damaged entry. No decoder at hand reads
reduce (Info-ZIP unzip does not), so the encoder is tied to the format by small hand-derived
middle streams here, as the decoder is by the hand-made streams of reduce_test.cc.
Usage: test_reduce.py PATH/TO/zip_decode"""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zipmethods import reference, sample_data  # noqa: E402
from zipmethods.bits import BitWriter  # noqa: E402
from zipmethods.reduce import (ReduceStats, code_middle, max_distance, middle_stream,  # noqa: E402
                               reduce)
from zipmethods.zipbuild import Entry, write_zip  # noqa: E402

ZIP_DECODE = None


def zip_decode(factor, packed, size, read_size=None):
    return reference.zip_decode(ZIP_DECODE, factor + 1, 0, size, packed, read_size)


class ReduceTest(unittest.TestCase):
    def test_encoder_middle_stream_by_hand(self):
        prefix = bytes(range(200))  # DLE (144) among them
        prefix_middle = bytes(range(145)) + b"\x00" + bytes(range(145, 200))
        cases = [
            # "abc" again twice: length 6 (3 over the shortest), distance 3; DLE as DLE 0.
            (1, b"abcabcabc\x90", b"abc\x90\x03\x02\x90\x00"),
            # Distance 200, length 5: the low byte 199, length 2 in the low bits of the lead.
            (2, prefix + prefix[:5], prefix_middle + b"\x90\x02\xc7"),
            # 300 more of the last byte at factor 4, distance 1: the longest match, 15 (length
            # bits all ones) + 255 + 3, then 27 more, 15 + 9 + 3.
            (4, b"z" * 301, b"z\x90\x0f\xff\x00\x90\x0f\x09\x00"),
            # Zeros before the start: five zeros copied from distance 1 at the very start.
            (4, bytes(5), b"\x90\x02\x00"),
        ]
        for factor, data, middle in cases:
            with self.subTest(factor=factor, data=data[:12]):
                self.assertEqual(middle_stream(data, factor), middle)
        # With no followers worth a set, each middle byte is 8 bits after 256 empty sets.
        self.assertEqual(code_middle(b"abc", [[] for _ in range(256)]), bytes(192) + b"abc")

    def test_encoder_follower_sets_by_hand(self):
        # S(0) = {A}: a 1-bit index; S(A) = {B, C, D}: 2 bits; every other set empty.
        sets = [[] for _ in range(256)]
        sets[0] = [ord("A")]
        sets[ord("A")] = [ord("B"), ord("C"), ord("D")]
        w = BitWriter()
        for j in range(255, -1, -1):
            w.write(len(sets[j]), 6)
            for b in sets[j]:
                w.write(b, 8)
        w.write(0, 1), w.write(0, 1)         # after 0: in the set, index 0: A
        w.write(0, 1), w.write(2, 2)         # after A: in the set, index 2: D
        w.write(ord("Z"), 8)                 # after D: no set, the byte
        w.write(0, 8)                        # after Z: 0
        w.write(1, 1), w.write(ord("Q"), 8)  # after 0: not in the set, the byte
        self.assertEqual(code_middle(b"ADZ\x00Q", sets), w.getvalue())

    def test_every_factor_decodes_byte_for_byte(self):
        samples = [
            ("text", sample_data.text(50_000, with_dle=True)),
            ("binary", sample_data.binary(60_000)),
            ("runs", sample_data.runs(200_000)),
            ("empty", b""),
            ("one byte", b"\x90"),
        ]
        entries = []
        for factor in range(1, 5):
            for label, data in samples:
                with self.subTest(factor=factor, data=label):
                    stats = ReduceStats()
                    packed = reduce(data, factor, stats)
                    entries.append(Entry(b"%s.R%d" % (label[:8].replace(" ", "_").upper().encode(),
                                                      factor), factor + 1, packed, data))
                    rc, out, err = zip_decode(factor, packed, len(data))
                    self.assertEqual((rc, err), (0, ""))
                    self.assertTrue(out == data, "zip_decode differs")
                    if label == "runs":
                        # Every rule of the first stage is reached.
                        self.assertGreater(stats.dle_bytes, 0)
                        self.assertGreater(stats.long_matches, 0)
                        self.assertGreater(stats.before_start, 0)
                    if label == "text":
                        self.assertEqual(stats.farthest, max_distance(factor))
        self.check_pkunzip(entries)

    def check_pkunzip(self, entries):
        """PKUNZIP, where the build has it, unpacks every entry byte for byte."""
        if not reference.pkunzip_path():
            return
        with tempfile.TemporaryDirectory() as folder:
            archive = os.path.join(folder, "REDUCED.ZIP")
            write_zip(archive, entries)
            console, files = reference.pkunzip_files(archive)
        if not reference.pkunzip_unpacks(console):
            return
        self.assertEqual(sorted(files), sorted(e.name.decode() for e in entries), console)
        for e in entries:
            self.assertTrue(files[e.name.decode()] == e.data, "PKUNZIP: " + str(e.name))

    def test_multi_megabyte_file(self):
        data = sample_data.text(2_000_000, seed=8, with_dle=True)
        packed = reduce(data, 3)
        rc, out, err = zip_decode(3, packed, len(data))
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out == data, "zip_decode differs")
        self.check_pkunzip([Entry(b"LARGE.TXT", 4, packed, data)])

    def test_damaged_streams_end_as_damaged(self):
        data = sample_data.text(100_000, seed=4, with_dle=True)
        packed = reduce(data, 2)
        for cut in (0, 1, 100, 191, len(packed) // 2, len(packed) - 2):
            with self.subTest(cut=cut):
                rc, out, err = zip_decode(2, packed[:cut], len(data))
                self.assertEqual(rc, 2)
                self.assertIn("reduced data ends early", err)
        rng = random.Random(6)
        reference.check_noise(
            self, lambda noise, size, read: zip_decode(rng.randint(1, 4), noise, size, read), rng)


if __name__ == "__main__":
    ZIP_DECODE = sys.argv.pop(1)
    unittest.main()
