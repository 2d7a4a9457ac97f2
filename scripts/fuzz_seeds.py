#!/usr/bin/env python3
"""Writes the seed archives of the PKUNZIP archive fuzz target into a folder.

The seeds are made here rather than kept in the tree as binary files. Each is a small ZIP archive
with something a hostile or broken archive may hold: names that climb out of the directory or name
a drive or a root, folders, a symbolic link, names that clash without regard to case, DOS device
names, the report's name, data that unpacks far past its packed size, a damaged CRC, a cut-off
archive.

Usage: scripts/fuzz_seeds.py FOLDER
"""
import io
import os
import sys
import zipfile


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


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
