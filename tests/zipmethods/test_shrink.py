#!/usr/bin/env python3
"""Shrink (method 1): the tests' encoder checked against Info-ZIP unzip, the decoder (through
zip_decode, and PKUNZIP where the build has it) checked byte for byte against both, the open
points of the partial clear decoded as unzip decodes them, and damaged streams ending in a
damaged entry.
Usage: test_shrink.py PATH/TO/zip_decode"""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zipmethods import reference, sample_data  # noqa: E402
from zipmethods.bits import pack_codes  # noqa: E402
from zipmethods.shrink import ShrinkStats, shrink  # noqa: E402
from zipmethods.zipbuild import Entry, write_zip  # noqa: E402

ZIP_DECODE = None


def zip_decode(packed, size, read_size=None):
    return reference.zip_decode(ZIP_DECODE, 1, 0, size, packed, read_size)


class ShrinkTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def archive(self, entries):
        path = os.path.join(self.tmp.name, "SHRUNK.ZIP")
        write_zip(path, entries)
        return path

    def unzip(self, packed, data):
        """unzip's exit code and bytes for an entry that claims data: exit 0 only when its
        output matches data's CRC."""
        return reference.unzip_output(self.archive([Entry(b"DATA.BIN", 1, packed, data)]))

    def test_encoder_and_decoder_agree_with_unzip(self):
        cases = [
            ("text", sample_data.text(60_000)),
            ("binary", sample_data.binary(80_000)),
            ("runs", sample_data.runs(300_000)),
            ("empty", b""),
            ("one byte", b"\x90"),
            ("multi-megabyte text", sample_data.text(2_600_000, seed=7)),
        ]
        entries = []
        for label, data in cases:
            with self.subTest(label):
                stats = ShrinkStats()
                packed = shrink(data, stats)
                entries.append(Entry(label.replace(" ", "_").upper()[:8].encode() + b".BIN", 1,
                                     packed, data))
                rc, out = self.unzip(packed, data)
                self.assertEqual(rc, 0, "unzip")
                self.assertTrue(out == data, "unzip reads the encoder's stream otherwise")
                rc, out, err = zip_decode(packed, len(data))
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out == data, "zip_decode differs")
                if label == "multi-megabyte text":
                    # The long input reaches every rule: 13-bit codes, clears of a full table,
                    # and clears that free the parent of the next entry.
                    self.assertEqual(stats.widest, 13)
                    self.assertGreater(stats.clears, 50)
                    self.assertGreater(stats.freed_previous, 0)
        if reference.pkunzip_path():
            console, files = reference.pkunzip_files(self.archive(entries))
            if reference.pkunzip_unpacks(console):
                self.assertEqual(sorted(files), sorted(e.name.decode() for e in entries), console)
                for e in entries:
                    self.assertTrue(files[e.name.decode()] == e.data, "PKUNZIP: " + str(e.name))

    def test_partial_clear_decodes_as_unzip_decodes_it(self):
        """Hand-made codes around a clear, each decoded by unzip and by zip_decode: the same bytes,
        or damage for both."""
        a, b, c = 97, 98, 99
        cases = {
            "the just-built entry is freed, the next one made after the clear":
                [a, b, 256, 2, c, 257],
            "the code after a clear names the entry being made": [a, b, 256, 2, 257],
            "a string with a child survives the clear": [a, b, 257, c, 256, 2, 259, 258],
            "a free code above the next one reads as the entry being made": [a, 300],
            "an entry whose freed parent is taken again reads through the new string":
                [a, b, c, 258, 256, 2, a, b, 257],
            "an entry whose parent is still free, read through the entry being made":
                [a, b, c, 258, 256, 2, a, 257],
            "two clears in a row": [a, b, 256, 2, 256, 2, c, 257],
            "a subcode other than 1 or 2 is passed over": [a, 256, 3, b, 256, 0, c],
            "a wider code after 256,1": [a, 256, 1, (b, 10), (257, 10), (258, 10)],
            # Damaged for both:
            "an entry whose parent, freed by a clear, is itself": [a, b, 257, 256, 2, c, 257],
            "the code being made, its parent freed, is itself": [a, b, 257, 256, 2, 257],
            "a free code whose chain loops": [a, b, 257, c, 256, 2, 259, 258, 259],
        }
        for label, codes in cases.items():
            with self.subTest(label):
                packed = pack_codes(codes)
                out = self.unzip(packed, b"?" * 64)[1]
                ref_ok = self.unzip(packed, out)[0] == 0 and out != b""
                rc, ours, err = zip_decode(packed, len(out) if ref_ok else 64)
                if ref_ok:
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(ours, out)
                else:
                    self.assertEqual(rc, 2, ours)

    def test_damaged_streams_end_as_damaged(self):
        data = sample_data.text(200_000, seed=4)
        packed = shrink(data)
        for cut in (0, 1, 2, len(packed) // 3, len(packed) - 2):
            with self.subTest(cut=cut):
                rc, out, err = zip_decode(packed[:cut], len(data))
                self.assertEqual(rc, 2)
                self.assertIn("shrunk data ends early", err)
        rng = random.Random(5)
        reference.check_noise(self, zip_decode, rng)


if __name__ == "__main__":
    ZIP_DECODE = sys.argv.pop(1)
    unittest.main()
