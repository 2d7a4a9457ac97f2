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
import struct
import sys
import zipfile
import zlib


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


def laid_out(entries, omit=(), aliases=(), zip64_end=False):
    """Stored entries (name, data) laid out by hand: omit leaves entries out of the directory,
    aliases adds directory entries (name, index) naming another entry's local header."""
    out, central, offsets = bytearray(), bytearray(), []
    for name, data in entries:
        offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x2821, zlib.crc32(data),
                           len(data), len(data), len(name), 0) + name + data
    rows = [(n, i) for i, (n, _) in enumerate(entries) if i not in omit] + list(aliases)
    for name, i in rows:
        data = entries[i][1]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x2821,
                               zlib.crc32(data), len(data), len(data), len(name), 0, 0, 0, 0, 0,
                               offsets[i]) + name
    cd = len(out)
    out += central
    if zip64_end:
        end64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(rows), len(rows),
                           len(central), cd)
        out += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                           0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(rows), len(rows), len(central), cd,
                           0)
    return bytes(out)


def streamed(entries):
    """An archive written to a stream that cannot seek: data descriptors after every entry."""
    class Sink(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    sink = Sink()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            with z.open(name, "w") as f:
                f.write(data)
    return bytes(sink.data)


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
    two = [(b"ONE.TXT", b"one" * 20), (b"TWO.TXT", b"two" * 20), (b"THREE.TXT", b"three")]
    yield "overlap.zip", laid_out(two, aliases=[(b"AGAIN.TXT", 0), (b"ONCE.TXT", 1)])
    yield "unlisted.zip", laid_out(two, omit=(1,))
    yield "joined.zip", archive([("A.TXT", b"first")]) + archive([("B.TXT", b"second")])
    yield "prefix.zip", b"MZ" + bytes(200) + archive([("SFX.TXT", b"after a program")])
    yield "zip64end.zip", laid_out(two, zip64_end=True)
    yield "descriptors.zip", streamed([("D1.TXT", b"descriptor " * 30), ("D2.BIN", bytes(300))])


def wrapped(name, data):
    """The archive in each compressed form and container SCAN opens itself."""
    import bz2
    import gzip
    import lzma
    import subprocess
    import tarfile
    import tempfile

    def tool(argv):
        return subprocess.run(argv, input=data, capture_output=True, check=True).stdout

    yield name + ".gz", gzip.compress(data)
    yield name + ".bz2", bz2.compress(data)
    yield name + ".xz", lzma.compress(data)
    yield name + ".lzma", lzma.compress(data, format=lzma.FORMAT_ALONE)
    yield name + ".Z", tool(["compress", "-c"])
    yield name + ".lz", tool(["lzip", "-c"])
    yield name + ".zst", tool(["zstd", "-q", "-c"])
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    # The header, the data to its last block and the two empty blocks that end a tar, without
    # the padding to a whole record: the fuzzer takes the first 4 KiB of a seed.
    yield name + ".tar", buf.getvalue()[:512 + (len(data) + 511) // 512 * 512 + 1024]
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        subprocess.run(["7zz", "a", "-bd", "out.7z", name], cwd=d, check=True,
                       capture_output=True)
        with open(os.path.join(d, "out.7z"), "rb") as f:
            yield name + ".7z", f.read()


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
