#!/usr/bin/env python3
"""Deflate64 (method 9): the tests' encoder against Info-ZIP unzip (Debian's build decodes it),
and the decoder (through zip_decode, and PKUNZIP where the build has it) against the encoder,
byte for byte: stored, fixed and dynamic blocks, distances past 32K, lengths past 258. Damaged
streams end in exit 2, never a hang.
Usage: test_deflate64.py PATH/TO/zip_decode"""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from zipmethods import reference, sample_data  # noqa: E402
from zipmethods.deflate64 import (deflate64, deflate64_repeated, deflate64_tokens,  # noqa: E402
                                  write_dynamic_block, write_dynamic_blocks, write_fixed_block,
                                  write_stored_block)
from zipmethods.bits import BitWriter  # noqa: E402
from zipmethods.zipbuild import Entry  # noqa: E402

ZIP_DECODE = None


def far_and_long():
    """Data whose coding needs distances past 32K up to the whole window, and lengths past 258
    up to the longest: blocks seen again 40000 and 65536 bytes later, a long run of zeros."""
    rng = random.Random(9)
    near, far = rng.randbytes(40_000), rng.randbytes(65_536)
    return (sample_data.text(3000) + near + rng.randbytes(100) + near + far + far + bytes(150_000)
            + b"xy" * 2000)


INPUTS = {
    "text": sample_data.text(150_000),
    "binary": sample_data.binary(100_000),
    "empty": b"",
    "one byte": b"Q",
    "far and long": far_and_long(),
}


def stream(*blocks):
    """A stream of blocks, each a function writing to a BitWriter."""
    w = BitWriter()
    for block in blocks:
        block(w)
    return w.getvalue()


class Deflate64Test(unittest.TestCase):
    def check_archive(self, packed, data, label):
        """The packed data decodes to data through unzip, zip_decode and PKUNZIP."""
        reference.check_archive(self, ZIP_DECODE, "DEFLAT64.ZIP",
                                Entry(b"DATA.BIN", 9, packed, data, version_needed=21), label)

    def test_inputs(self):
        for name, data in INPUTS.items():
            with self.subTest(name):
                self.check_archive(deflate64(data), data, name)

    def test_far_distances_and_long_lengths(self):
        matches = [t for t in deflate64_tokens(INPUTS["far and long"]) if not isinstance(t, int)]
        distances = {m[1] for m in matches}
        lengths = {m[0] for m in matches}
        # The coding holds what it is meant to show: distance symbols 30 and 31, the window's
        # end, length symbol 285 beyond 258 and at its end.
        self.assertIn(40_100, distances)
        self.assertIn(65_536, distances)
        self.assertIn(65_538, lengths)
        self.assertTrue(any(258 < n < 65_538 for n in lengths))
        self.assertIn(3, lengths)

    def test_stored_and_fixed_blocks(self):
        data = INPUTS["text"][:30_000]
        self.check_archive(deflate64(data, stored_prefix=20_000), data, "stored, then dynamic")
        self.check_archive(deflate64(data[:20_000], stored_prefix=20_000), data[:20_000],
                           "stored only")
        tokens = deflate64_tokens(data)
        packed = stream(lambda w: write_stored_block(w, b"", False),
                        lambda w: write_dynamic_blocks(w, tokens, False),
                        lambda w: write_fixed_block(w, [ord("!"), (5, 30_000)], True))
        self.check_archive(packed, data + b"!" + data[-29_999:-29_994], "empty stored, fixed")

    def test_multi_megabyte(self):
        chunk = sample_data.text(160_000, seed=3) + sample_data.binary(96_000, seed=4)
        self.check_archive(deflate64_repeated(chunk, 12), chunk * 12, "12 x 256000 bytes")

    def test_matches_and_stored_data_cut_across_reads(self):
        data = INPUTS["far and long"]
        packed = deflate64(data, stored_prefix=3000)
        for read_size in (1, 7, 4097, 65_537):
            rc, out, err = reference.zip_decode(ZIP_DECODE, 9, 0, len(data), packed, read_size)
            self.assertEqual(rc, 0, "read size %d: %s" % (read_size, err))
            self.assertTrue(out == data, "read size %d" % read_size)

    def test_damaged_streams(self):
        def fixed(tokens, final=True):
            return lambda w: write_fixed_block(w, tokens, final)

        def raw(*fields):
            return lambda w: [w.write(v, n) for v, n in fields]

        cases = {
            # stored block: LEN 5, NLEN not its complement
            "stored length": (stream(raw((1, 1), (0, 2)), lambda w: w.align(),
                                     raw((5, 16), (5, 16))), "stored block length"),
            "block type 3": (stream(raw((1, 1), (3, 2))), "block type"),
            "distance before the start": (stream(fixed([65, (4, 2)])), "distance"),
            # fixed literal/length symbol 286: 8 bits 11000110, first bit first
            "symbol 286": (stream(raw((1, 1), (1, 2), (0b01100011, 8))), "deflate64 code"),
            # dynamic block announcing 287 literal/length codes
            "287 lengths": (stream(raw((1, 1), (2, 2), (30, 5), (0, 5), (0, 4))),
                            "code lengths"),
            # literal/length codes that fill half their space (unzip refuses them too)
            "incomplete code": (stream(lambda w: write_dynamic_block(
                w, [65, 65], True, [0] * 65 + [2] + [0] * 190 + [2] + [0] * 29, [1] + [0] * 31)),
                "code lengths"),
            "no final block": (stream(fixed([65], final=False)), "ends early"),
            "nothing": (b"", "ends early"),
        }
        for name, (packed, reason) in cases.items():
            with self.subTest(name):
                rc, out, err = reference.zip_decode(ZIP_DECODE, 9, 0, 0, packed)
                self.assertEqual(rc, 2, name)
                self.assertIn(reason, err, name)

    def test_truncated_streams_are_damaged(self):
        data = INPUTS["far and long"]
        packed = deflate64(data, stored_prefix=3000)
        for cut in (0, 1, 2000, len(packed) // 2, len(packed) - 1):
            label = "cut to %d of %d" % (cut, len(packed))
            rc, out, err = reference.zip_decode(ZIP_DECODE, 9, 0, len(data), packed[:cut])
            self.assertEqual(rc, 2, label)
            self.assertIn("deflate64 data ends early", err, label)
            self.assertTrue(data.startswith(out), label)

    def test_random_and_corrupted_streams(self):
        rng = random.Random(13)
        valid = deflate64(INPUTS["text"][:8000])
        for i in range(60):
            packed = reference.random_or_corrupted(rng, valid, i)
            rc, out, err = reference.zip_decode(ZIP_DECODE, 9, 0, 0, packed)
            self.assertIn(rc, (0, 2), "stream %d: %s" % (i, err))


if __name__ == "__main__":
    ZIP_DECODE = sys.argv.pop(1)
    unittest.main()
