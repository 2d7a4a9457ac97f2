#!/usr/bin/env python3
"""Builds a folder of hostile ZIP archives for archex, archex-batch and PKUNZIP to run over.

Usage: make_hostile_corpus.py DIR [--bomb-mib N] [--many N]

Every archive is made here, from Python's zipfile or from hand-written bytes where zipfile cannot
write the form: names that climb out of the directory or name a root or a drive, links and special
files, names with control bytes and characters DOS refuses, names that clash, zip64 records,
traditional encryption, methods PKUNZIP cannot decode, truncated and damaged archives, a
decompression bomb and an archive of many entries. Some archives also carry host names that are
hostile to the listing (control bytes, blanks, names too long for 8.3).

ARCHIVES lists the archives with the host name each is written under and what it holds; the
end-to-end tests import this module and build the same folder.
"""

import io
import os
import struct
import sys
import warnings
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from zipmethods.sample_data import EICAR  # noqa: E402
from zipmethods.zipbuild import Entry, build_zip, end_records  # noqa: E402


S_IFLNK = 0o120000
S_IFCHR = 0o020000
S_IFBLK = 0o060000
S_IFIFO = 0o010000
S_IFSOCK = 0o140000
S_IFREG = 0o100000

# Names outside the corpus folder that a climbing or absolute entry name aims at; none of them may
# ever appear. The tests check them too.
ESCAPE_TARGETS = ["/tmp/ARXSLIP1.TXT", "/tmp/ARXABS1.TXT", "/etc/ARXABS2"]


# --- Writing with zipfile ------------------------------------------------------------------------

def unix_info(name, mode, create_system=3):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    info.create_system = create_system
    info.external_attr = (mode & 0xFFFF) << 16
    return info


def zip_of(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name or ZipInfo, data) pairs, written in order (duplicates allowed)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            if isinstance(name, str):
                name = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
                name.compress_type = compression
            else:
                name.compress_type = compression
            z.writestr(name, data)
    return buf.getvalue()


# --- Writing by hand -----------------------------------------------------------------------------

def raw(name, data, method=0, flags=0, crc=None, usize=None, attr=0, system=0):
    """An entry the zipfile module refuses to write: data as it stands in the archive, usize the
    unpacked size it states, attr its external attributes, system the host of its creator."""
    return Entry(name=name, method=method, packed=data, data=data, flags=flags, crc=crc,
                 unpacked_size=usize, external_attr=attr, made_by=(system << 8) | 20,
                 dos_time=0x2000, dos_date=0x5021)


# --- The archives --------------------------------------------------------------------------------

def slip():
    return zip_of([
        ("../../SLIP1.TXT", b"climbs two levels\r\n"),
        ("..\\..\\SLIP2.TXT", b"climbs with backslashes\r\n"),
        ("A/../../../SLIP3.TXT", b"climbs from inside a folder\r\n"),
        ("../../../../../../../../../../tmp/ARXSLIP1.TXT", b"climbs to /tmp\r\n"),
        ("..", b"a name that is only a climb\r\n"),
        ("SAFE.TXT", b"stays\r\n"),
    ])


def abspath():
    return zip_of([
        ("/tmp/ARXABS1.TXT", b"absolute host path\r\n"),
        ("/etc/ARXABS2", b"absolute host path\r\n"),
        ("C:\\ABS3.TXT", b"drive and root\r\n"),
        ("\\ABS4.TXT", b"root of the current drive\r\n"),
        ("C:ABS5.TXT", b"drive letter without a root\r\n"),
        ("D:/DEEP/ABS6.TXT", b"another drive\r\n"),
    ])


def links():
    return zip_of([
        (unix_info("LINK1", S_IFLNK | 0o777), b"/etc/passwd"),
        (unix_info("LINK2", S_IFLNK | 0o777), b"../../../.."),
        # A file stored below the link's name: unpacked flat, it can never go through the link.
        ("LINK2/THROUGH.TXT", b"written through a link\r\n"),
        (unix_info("CHARDEV", S_IFCHR | 0o666), b""),
        (unix_info("BLOCKDEV", S_IFBLK | 0o666), b""),
        (unix_info("SOCKET", S_IFSOCK | 0o666), b""),
        (unix_info("SETUID.SH", S_IFREG | 0o4755), b"#!/bin/sh\necho setuid\n"),
        ("REAL.TXT", b"the file a hard link would name\r\n"),
    ])


def hardlink():
    # Hand-written: an entry whose attributes say symbolic link and whose data names another entry
    # of the archive, as a hard link is stored by some archivers, and a duplicate of the same name.
    return build_zip([
        raw(b"TARGET.TXT", b"target\r\n"),
        raw(b"HARD.TXT", b"TARGET.TXT", attr=(S_IFLNK | 0o777) << 16, system=3),
        raw(b"HARD.TXT", b"second entry of the same name\r\n"),
    ])


def badnames():
    return zip_of([
        ("ESC\x1b[2J\x1b]0;owned\x07.TXT", b"escape sequences in the name\r\n"),
        ("BELL\x07\x07.TXT", b"bell bytes\r\n"),
        ("TAB\tNAME.TXT", b"a tab\r\n"),
        ("A*B?.TXT", b"wildcards\r\n"),
        ("PIPE|<>.TXT", b"redirection characters\r\n"),
        ("QUOTE\"+,;=[].TXT", b"more refused characters\r\n"),
        ("CON", b"a device name\r\n"),
        ("nul.txt", b"a device name with an extension\r\n"),
        ("COM1.ZIP", b"a numbered device\r\n"),
        ("DEL\x7f.TXT", b"a DEL byte\r\n"),
        ("\u00e9t\u00e9.txt", b"a name outside ASCII\r\n"),
        ("ARX.RPT", b"a file named as the scanner's report\r\n"),
    ])


def rawnames():
    # Names zipfile cannot write: a NUL byte inside (zipfile cuts names there), a code page 437
    # byte without the UTF-8 flag, and bytes that are not UTF-8 under the UTF-8 flag (bit 11).
    return build_zip([
        raw(b"NUL\x00HIDE.TXT", b"a NUL inside the name\r\n"),
        raw(b"CAF\x82.TXT", b"a code page 437 name\r\n"),
        raw(b"BAD\xff\xfe.TXT", b"not UTF-8 under the UTF-8 flag\r\n", flags=0x800),
        raw(b"AFTER.TXT", b"after\r\n"),
    ])


def dupes():
    return zip_of([
        ("SAME.TXT", b"first\r\n"),
        ("SAME.TXT", b"second\r\n"),
        ("same.txt", b"third, lower case\r\n"),
        ("Same.Txt", b"fourth, mixed case\r\n"),
        ("DIR1/SAME.TXT", b"fifth, from a folder\r\n"),
        ("SAME~1.TXT", b"the name the first rename would take\r\n"),
    ])


def zip64():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for name, data in (("BIG1.TXT", b"zip64 extra field\r\n" * 100), ("BIG2.TXT", EICAR)):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    return buf.getvalue()


def crypt():
    # Traditional encryption: flag bit 0 and a 12-byte encryption header before the data.
    header = bytes(range(12))
    return build_zip([
        raw(b"SECRET.TXT", header + b"\x8a\x17junk" * 8, flags=1, usize=40),
        raw(b"SECRET2.TXT", header + zlib.compress(b"x" * 100)[2:-4], flags=1, method=8,
            usize=100),
        raw(b"OPEN.TXT", b"not encrypted\r\n"),
    ])


def methods():
    junk = bytes((i * 37 + 11) & 0xFF for i in range(200))
    entries = [raw(f"M{m}.BIN".encode(), junk, method=m, usize=1000)
               for m in (1, 2, 3, 4, 5, 6, 7, 99)]
    entries.append(raw(b"STORED.TXT", b"a method that works\r\n"))
    return build_zip(entries)


def badcrc():
    return build_zip([
        raw(b"BADCRC.TXT", b"the checksum does not match\r\n", crc=0x12345678),
        raw(b"GOODCRC.TXT", b"the checksum matches\r\n"),
    ])


def truncated():
    data = zip_of([("PART1.TXT", b"first file\r\n" * 200),
                   ("PART2.TXT", bytes(range(256)) * 40)])
    return data[: len(data) // 2]


def badcd():
    data = bytearray(zip_of([("CD1.TXT", b"central directory damaged\r\n"),
                             ("CD2.TXT", b"second\r\n")], zipfile.ZIP_STORED))
    cd = data.find(b"PK\x01\x02")
    data[cd:cd + 4] = b"XX\x01\x02"  # the first central header's signature
    end = data.rfind(b"PK\x05\x06")
    # An entry count far beyond what stands there, and a directory offset past the end.
    struct.pack_into("<HHII", data, end + 8, 0xFFFF, 0xFFFF, 0x7FFFFFFF, 0x7FFFFFF0)
    return bytes(data)


def notzip():
    return b"this is not a ZIP archive at all\r\n" * 10


def empty():
    return b""


def eocd_only():
    return end_records(0, 0, 0)


def bomb(mib):
    """mib MiB of zeros, deflated: far over any expansion ratio."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("ZEROS.BIN", date_time=(2020, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as f:
            chunk = bytes(1 << 20)
            for _ in range(mib):
                f.write(chunk)
        z.writestr("SMALL.TXT", b"beside the bomb\r\n")
    return buf.getvalue()


def liar(mib):
    """mib MiB of zeros whose headers claim 100 bytes: a bound on the stored size alone lets it in."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    data = b"".join(z.compress(chunk) for _ in range(mib)) + z.flush()
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(chunk, crc)
    return build_zip([
        raw(b"LIAR.BIN", data, method=8, usize=100, crc=crc & 0xFFFFFFFF),
        raw(b"HONEST.TXT", b"after the liar\r\n"),
    ])


def many(n):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for i in range(n):
            z.writestr(zipfile.ZipInfo(f"F{i:05d}.TXT", date_time=(2020, 1, 2, 3, 4, 6)),
                       b"%d\r\n" % i)
    return buf.getvalue()


def clashing(n):
    """n entries of one name: every one must land under a name of its own."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for i in range(n):
            z.writestr(zipfile.ZipInfo("CLASH.TXT", date_time=(2020, 1, 2, 3, 4, 6)),
                       b"%d\r\n" % i)
    return buf.getvalue()


def eicar():
    return zip_of([("EICAR.COM", EICAR), ("CLEAN.TXT", b"clean\r\n")])


# (host name, builder, what it is). Host names are bytes so that hostile ones stand as they are.
def archives(bomb_mib=200, many_n=10000, clash_n=300):
    return [
        (b"SLIP.ZIP", slip, "names that climb out with .. and \\"),
        (b"ABSPATH.ZIP", abspath, "absolute paths, roots and drive letters"),
        (b"LINKS.ZIP", links, "symbolic links, devices, a socket, a setuid file"),
        (b"HARDLINK.ZIP", hardlink, "a link-like entry naming another entry"),
        (b"BADNAMES.ZIP", badnames, "control bytes, refused characters, device names, ARX.RPT"),
        (b"RAWNAMES.ZIP", rawnames, "a NUL byte in a name, code page bytes, bad UTF-8"),
        (b"DUPES.ZIP", dupes, "the same name again, also differing only in case"),
        (b"ZIP64.ZIP", zip64, "zip64 extra fields"),
        (b"CRYPT.ZIP", crypt, "traditional encryption"),
        (b"METHODS.ZIP", methods, "shrink, reduce, implode and unknown methods with junk data"),
        (b"BADCRC.ZIP", badcrc, "a wrong checksum"),
        (b"TRUNC.ZIP", truncated, "an archive cut in half"),
        (b"BADCD.ZIP", badcd, "a damaged central directory"),
        (b"NOTZIP.ZIP", notzip, "text that is not an archive"),
        (b"EMPTY.ZIP", empty, "an empty file"),
        (b"EOCDONLY.ZIP", eocd_only, "an end record and nothing else"),
        (b"BOMB.ZIP", lambda: bomb(bomb_mib), f"{bomb_mib} MiB of zeros deflated"),
        (b"LIAR.ZIP", lambda: liar(64), "64 MiB of zeros whose headers claim 100 bytes"),
        (b"MANY.ZIP", lambda: many(many_n), f"{many_n} entries"),
        (b"CLASH.ZIP", lambda: clashing(clash_n), f"{clash_n} entries of one name"),
        (b"EICAR.ZIP", eicar, "the antivirus test file"),
        # Host names hostile to the listing: seen under aliases.
        (b"esc\x1b[31mred.zip", eicar, "escape bytes in the host name"),
        (b"two words here.zip", dupes, "blanks in the host name"),
        (b"a-very-long-archive-name-that-needs-an-alias.zip", slip, "a long host name"),
    ]


def build(folder, bomb_mib=200, many_n=10000, clash_n=300):
    """Writes every archive into folder (made when missing). Gives the host names written."""
    os.makedirs(folder, exist_ok=True)
    warnings.filterwarnings("ignore", "Duplicate name", UserWarning)
    names = []
    for host_name, builder, _ in archives(bomb_mib, many_n, clash_n):
        with open(os.path.join(os.fsencode(folder), host_name), "wb") as f:
            f.write(builder())
        names.append(host_name)
    return names


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    folder = argv[1]
    opts = {"--bomb-mib": 200, "--many": 10000}
    rest = argv[2:]
    while rest:
        if len(rest) < 2 or rest[0] not in opts:
            sys.exit(__doc__)
        opts[rest[0]] = int(rest[1])
        rest = rest[2:]
    for name in build(folder, opts["--bomb-mib"], opts["--many"]):
        print(os.fsdecode(name).encode("unicode_escape").decode())


if __name__ == "__main__":
    main(sys.argv)
