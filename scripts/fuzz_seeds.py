#!/usr/bin/env python3
"""Writes the seed archives of the PKUNZIP archive fuzz target into a folder.

The seeds are made here rather than kept in the tree as binary files. Each is a small ZIP archive
with something a hostile or broken archive may hold: names that climb out of the directory or name
a drive or a root, folders, a symbolic link, names that clash without regard to case, DOS device
names, the report's name, data that unpacks far past its packed size, a damaged CRC, a cut-off
archive, and for the container reader: entries sharing one local header, an entry the directory
does not list, two archives joined, bytes before an archive, zip64 end records, data descriptors.

With --wrapped (the seeds of SCAN's look inside), a few of them are also written as the
compressed files and containers SCAN opens around ZIPs: gzip, bzip2, xz, compress, lzip, LZMA
alone, zstd, tar and 7z.

Usage: scripts/fuzz_seeds.py [--wrapped] FOLDER
"""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from zipmethods.zipbuild import build_zip, stored, streamed  # noqa: E402


def archive(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data, *attr in entries:
            info = zipfile.ZipInfo(name, date_time=(1994, 6, 7, 12, 30, 0))
            info.compress_type = method
            if attr:
                info.create_system = 3  # Unix, so that the mode bits count
                info.external_attr = attr[0] << 16
            z.writestr(info, data)
    return buf.getvalue()


def seeds():
    yield "plain.zip", archive([("README.TXT", b"hello\r\n"), ("Prog.Exe", b"MZ" + b"\0" * 60)])
    yield "stored.zip", archive([("a.txt", b"stored"), ("b.txt", b"")], zipfile.ZIP_STORED)
    yield "climbing.zip", archive([
        ("../evil.txt", b"up"), ("../../SIBLING/x", b"side"), ("/etc/abs.txt", b"root"),
        ("C:drive.txt", b"drive"), ("sub\\..\\..\\back.txt", b"back"), ("dir/", b""),
        ("dir/inner.txt", b"inner"), ("..", b"dots"), ("./.", b"dot")])
    yield "link.zip", archive([("link", b"../SIBLING", 0o120777), ("fifo", b"", 0o010644),
                               ("ok.txt", b"ok")])
    yield "clash.zip", archive([
        ("A.TXT", b"1"), ("a.txt", b"2"), ("x/A.txt", b"3"), ("EXISTING.TXT", b"4"),
        ("ARX.RPT", b"5"), ("CON.TXT", b"6"), ("nul", b"7"), ("a:b*c?.txt", b"8"),
        (".hidden", b"9"), ("long name with blanks.document", b"10")])
    yield "bomb.zip", archive([("zeros.bin", b"\0" * (3 << 20)), ("after.txt", b"after")])
    yield "many.zip", archive([("F%03d.TXT" % i, b"%d" % i) for i in range(50)])
    crc = bytearray(archive([("crc.txt", b"checked data")], zipfile.ZIP_STORED))
    crc[crc.find(b"checked")] ^= 1
    yield "bad_crc.zip", bytes(crc)
    whole = archive([("first.txt", b"first" * 100), ("second.txt", b"second" * 100)])
    yield "cut.zip", whole[: len(whole) // 2]
    two = [stored(b"ONE.TXT", b"one" * 20), stored(b"TWO.TXT", b"two" * 20),
           stored(b"THREE.TXT", b"three")]
    yield "overlap.zip", build_zip(two, aliases=[(b"AGAIN.TXT", 0), (b"ONCE.TXT", 1)])
    yield "unlisted.zip", build_zip(two, omit=(1,))
    yield "joined.zip", archive([("A.TXT", b"first")]) + archive([("B.TXT", b"second")])
    yield "prefix.zip", b"MZ" + bytes(200) + archive([("SFX.TXT", b"after a program")])
    yield "zip64end.zip", build_zip(two, zip64_end=True)
    yield "descriptors.zip", streamed([("D1.TXT", b"descriptor " * 30), ("D2.BIN", bytes(300))])


def wrapped(name, data):
    """The archive in each compressed form and container SCAN opens itself."""
    import bz2
    import gzip
    import lzma
    import subprocess

    import make_layers_corpus as layers

    def tool(argv):
        return subprocess.run(argv, input=data, capture_output=True, check=True).stdout

    yield name + ".gz", gzip.compress(data)
    yield name + ".bz2", bz2.compress(data)
    yield name + ".xz", lzma.compress(data)
    yield name + ".lzma", lzma.compress(data, format=lzma.FORMAT_ALONE)
    yield name + ".Z", tool(["compress", "-c"])
    yield name + ".lz", tool(["lzip", "-c"])
    yield name + ".zst", tool(["zstd", "-q", "-c"])
    # The header, the data to its last block and the two empty blocks that end a tar, without
    # the padding to a whole record: the fuzzer takes the first 4 KiB of a seed.
    yield name + ".tar", layers.tar_of(name, data)[:512 + (len(data) + 511) // 512 * 512 + 1024]
    yield name + ".7z", layers.seven_zip(name, data)


def main():
    args = sys.argv[1:]
    wrap = args[:1] == ["--wrapped"]
    if wrap:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    os.makedirs(args[0], exist_ok=True)
    written = list(seeds())
    if wrap:
        picked = [(n, d) for n, d in written if n in ("unlisted.zip", "joined.zip", "many.zip")]
        for name, data in picked:
            written += list(wrapped(name, data))
    for name, data in written:
        with open(os.path.join(args[0], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
