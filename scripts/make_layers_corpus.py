#!/usr/bin/env python3
"""Builds archives that each hide the EICAR test file one layer further in than the engine looks
by itself: in a ZIP entry of a method the engine cannot decode (shrink, LZMA), in a ZIP that sits
in a gzip, bzip2, xz, 7z or tar file (or in another ZIP) inside the archive; in a file of a
compressed form the engine does not open (compress, lzip, LZMA alone, zstd), plain or inside such
a wrapper; in bytes between the entries of an inner ZIP; in a bzip2 file's second stream; gzip,
bzip2 and xz files cut short or with a broken check, which the engine opens with no word of the
damage; and clean archives of the same shapes, which must read clean.

Usage: make_layers_corpus.py DIR      (writes every archive of ROWS into DIR)

ROWS is the table the tests walk: one row an archive, with its host name, what it shows, and what
its report must say of it: "infected", "not fully scanned" (with a text the line must hold), or
"clean".
"""

import bz2
import gzip
import io
import lzma
import os
import random
import subprocess
import sys
import tarfile
import tempfile
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from zipmethods.sample_data import EICAR  # noqa: E402
from zipmethods.shrink import shrink_literals  # noqa: E402
from zipmethods.zipbuild import (Entry, build_zip, corpus_main, deflate,  # noqa: E402
                                 write_rows)

# So that no packed stream holds the test file as it stands.
PADDED = b"abc" * 300 + EICAR + b"xyz" * 300


def wordy(data):
    """data amid words, so that a compressor codes the literals around it (zstd stores a short
    run of literals as they stand)."""
    rng = random.Random(24)
    words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(2, 8)))
             for _ in range(300)]
    text = b" ".join(rng.choice(words) for _ in range(6000))
    return text[:20000] + data + text[20000:]


WORDY = wordy(EICAR)
CLEAN = b"a clean text file, with repeats, repeats, repeats\r\n" * 40


def outer(name, data):
    """The archive the programs are given: the file deflated, beside a clean one."""
    return build_zip([Entry(b"README.TXT", 8, deflate(CLEAN), CLEAN),
                      Entry(name.encode(), 8, deflate(data), data)])


# --- The inner ZIPs, in the methods the engine cannot decode -------------------------------------

def zip_lzma(data):
    """An LZMA (method 14) entry's packed data: version, properties' size, properties, raw data
    ending in its end marker (general-purpose bit 1)."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}]
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    props = bytes([(2 * 5 + 0) * 9 + 3]) + (1 << 16).to_bytes(4, "little")
    return b"\x09\x14\x05\x00" + props + raw


INNER = {
    "SH": lambda: build_zip([Entry(b"EICAR.COM", 1, shrink_literals(EICAR), EICAR)]),
    "LZ": lambda: build_zip([Entry(b"EICAR.COM", 14, zip_lzma(PADDED), PADDED, flags=2)]),
}


# --- Wrappers and compressed forms ---------------------------------------------------------------

def tool(argv, data):
    p = subprocess.run(argv, input=data, capture_output=True)
    # compress says with exit code 2 that its file came out larger, and writes it all the same.
    if p.returncode not in (0, 2) or not p.stdout:
        raise RuntimeError("%s failed: %s" % (argv, p.stderr.decode(errors="replace")))
    return p.stdout


def tar_of(name, data):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def seven_zip(name, data):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        subprocess.run(["7zz", "a", "-bd", "out.7z", name], cwd=d, check=True,
                       capture_output=True)
        with open(os.path.join(d, "out.7z"), "rb") as f:
            return f.read()


# Each wrapper: the name of the file it makes inside the archive, and how it wraps a ZIP.
WRAPPERS = {
    "GZ": ("INNER.GZ", gzip.compress),
    "BZ": ("INNER.BZ2", bz2.compress),
    "XZ": ("INNER.XZ", lzma.compress),
    "7Z": ("INNER.7Z", lambda d: seven_zip("inner.zip", d)),
    "TAR": ("INNER.TAR", lambda d: tar_of("inner.zip", d)),
    "TGZ": ("INNER.TGZ", lambda d: gzip.compress(tar_of("inner.zip", d))),
    "ZIP": ("INNER.ZIP", lambda d: d),
}

FORMS = {
    "Z": ("E.Z", lambda d: tool(["compress", "-c"], d)),
    "LZ": ("E.LZ", lambda d: tool(["lzip", "-c"], d)),
    "LZMA": ("E.LZMA", lambda d: lzma.compress(d, format=lzma.FORMAT_ALONE)),
    "ZST": ("E.ZST", lambda d: tool(["zstd", "-q", "-19", "-c"], d)),
}


def form_of(key, data):
    return FORMS[key][1](data)


def gapped_inner(gap):
    """An inner ZIP of two clean entries with bytes between them."""
    return build_zip([Entry(b"A.TXT", 0, CLEAN, CLEAN),
                      Entry(b"B.TXT", 8, deflate(CLEAN), CLEAN, gap=gap)])


# --- The wrappers the engine opens itself, damaged ------------------------------------------------

def some_words(data, seed):
    """data near the start of some 25 KB of words (small enough for a daemon that examines 64 KiB
    of a file at most)."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(2, 8)))
             for _ in range(300)]
    text = b" ".join(rng.choice(words) for _ in range(4500))
    return text[:5000] + data + text[5000:]


DAMAGED = {
    "GZ": ("E.GZ", "gzip", gzip.compress),
    "BZ": ("E.BZ2", "bzip2", bz2.compress),
    "XZ": ("E.XZ", "xz", lzma.compress),
}


def cut_short(key, data):
    """The file of data cut short. bzip2 decodes nothing of a block cut short, and its smallest
    block is larger than the rest of the file: a stream of data, then one cut short."""
    if key == "BZ":
        more = bz2.compress(some_words(b"", 26))
        return bz2.compress(data) + more[:len(more) * 3 // 4]
    packed = DAMAGED[key][2](data)
    return packed[:len(packed) * 3 // 4]


def broken_check(key, data):
    """The file of data with its first check broken: gzip's CRC-32 in its trailer, the CRC of
    bzip2's first block (after "BZh9" and the block's magic number), the check that ends xz's one
    block (just before the index, which the footer's backward size locates)."""
    b = bytearray(DAMAGED[key][2](data))
    if key == "GZ":
        b[-8] ^= 0xFF
    elif key == "BZ":
        b[10] ^= 0xFF
    else:
        index_size = (int.from_bytes(b[-8:-4], "little") + 1) * 4
        b[len(b) - 12 - index_size - 1] ^= 0xFF
    return bytes(b)


@dataclass
class Row:
    archive: str  # host name of the archive in the target directory
    kind: str     # what the row shows
    build: object  # gives the archive's bytes
    expect: str = "infected"  # or "not fully scanned" or "clean"
    text: str = ""  # what the line of a row not fully scanned says


ROWS = []
for wkey, (wname, wrap) in WRAPPERS.items():
    for mkey, inner in INNER.items():
        ROWS.append(Row("%s%s.ZIP" % (wkey, mkey), "%s of a ZIP with a %s entry" % (
            wname, "shrunk" if mkey == "SH" else "LZMA"),
            lambda wname=wname, wrap=wrap, inner=inner: outer(wname, wrap(inner()))))
for fkey, (fname, _) in FORMS.items():
    ROWS.append(Row("F%s.ZIP" % fkey, "%s file" % fname,
                    lambda fkey=fkey, fname=fname: outer(fname, form_of(fkey, WORDY))))
ROWS += [
    Row("TGZF_Z.ZIP", ".Z file in a tar.gz",
        lambda: outer("E.TGZ", gzip.compress(tar_of("e.Z", form_of("Z", WORDY))))),
    Row("7ZF_LZ.ZIP", ".lz file in a 7z",
        lambda: outer("E.7Z", seven_zip("e.lz", form_of("LZ", WORDY)))),
    Row("BZF_LZMA.ZIP", ".lzma file in bzip2", lambda: outer("E.BZ2", bz2.compress(
        form_of("LZMA", WORDY)))),
    Row("TARF_ZST.ZIP", ".zst file in a tar",
        lambda: outer("E.TAR", tar_of("e.zst", form_of("ZST", WORDY)))),
    Row("ZF_GZSH.ZIP", "a gzipped ZIP of a shrunk entry in a .Z file",
        lambda: outer("E.Z", form_of("Z", gzip.compress(INNER["SH"]())))),
    Row("CUTLZ.ZIP", ".lz file cut short", lambda: outer("E.LZ", form_of("LZ", PADDED)[:60]),
        "not fully scanned", "compressed data (lzip) that could not be opened"),
    Row("GAPZIP.ZIP", "deflated test file between the entries of an inner ZIP",
        lambda: outer("INNER.ZIP", gapped_inner(deflate(PADDED))), "not fully scanned",
        "does not list, bytes "),
    # Read by the engine from the first stream only: the test file is in the second.
    Row("BZMULTI.ZIP", "bzip2 file of two streams", lambda: outer("E.BZ2", bz2.compress(
        some_words(b"", 27)) + bz2.compress(WORDY))),
    # Shapes every archiver writes: nothing may be named.
    Row("CLEANTGZ.ZIP", "clean tar.gz", lambda: outer("C.TGZ", gzip.compress(tar_of(
        "c.txt", CLEAN))), "clean"),
    Row("CLEAN7Z.ZIP", "clean 7z of a ZIP", lambda: outer("C.7Z", seven_zip("c.zip", build_zip(
        [Entry(b"C.TXT", 8, deflate(CLEAN), CLEAN)]))), "clean"),
    Row("CLEANZ.ZIP", "clean .Z, .lz, .lzma and .zst", lambda: build_zip(
        [Entry(name.encode(), 0, form_of(k, CLEAN), form_of(k, CLEAN))
         for k, (name, _) in FORMS.items()]), "clean"),
    Row("PADZIP.ZIP", "zeros between the entries of an inner ZIP",
        lambda: outer("INNER.ZIP", gapped_inner(bytes(300))), "clean"),
    Row("CLEANGZM.ZIP", "clean gzip, bzip2 and xz of two parts each, and padded", lambda: build_zip(
        [Entry(b"M.GZ", 0, gzip.compress(CLEAN) * 2, gzip.compress(CLEAN) * 2),
         Entry(b"P.GZ", 0, gzip.compress(CLEAN) + bytes(512), gzip.compress(CLEAN) + bytes(512)),
         Entry(b"M.BZ2", 0, bz2.compress(CLEAN) * 2, bz2.compress(CLEAN) * 2),
         Entry(b"M.XZ", 0, lzma.compress(CLEAN) * 2 + bytes(8),
               lzma.compress(CLEAN) * 2 + bytes(8))]), "clean"),
]
# A gzip, bzip2 and xz file cut short and with its check broken, the test file before the damage
# (found) and not at all (never clean).
for dkey, (dname, dform, _) in DAMAGED.items():
    for how, damage, why in (
            ("CUT", cut_short, "%s data ends early" % dform),
            ("CRC", broken_check,
             {"GZ": "invalid gzip data: incorrect data check"}.get(dkey, "invalid %s data" % dform))):
        for tkey, data in (("E", some_words(EICAR, 25)), ("C", some_words(b"", 25))):
            ROWS.append(Row(
                "%s%s%s.ZIP" % (dkey, how, tkey),
                "%s %s, %s" % (dname, "cut short" if how == "CUT" else "with its check broken",
                               "the test file before the damage" if tkey == "E" else "clean"),
                lambda dname=dname, dkey=dkey, damage=damage, data=data: outer(
                    dname, damage(dkey, data)),
                "infected" if tkey == "E" else "not fully scanned",
                "" if tkey == "E" else "compressed data (%s) that could not be opened (%s)" % (
                    dform, why)))

def build(folder, rows=ROWS):
    write_rows(folder, rows)


def main(argv):
    return corpus_main(argv, __doc__, ROWS,
                       lambda row: f"{row.archive:14} {row.expect:18} {row.kind}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
