#!/usr/bin/env python3
"""Builds archives that each hide the EICAR test file where an unpacker or a scanner may pass it
over: in an entry that is encrypted, of an unknown method, a link or a device, under a name that
cannot be used, damaged, cut short, stopped by a bound, marked as a directory, not listed by the
central directory, too large for the scanner, or in an archive that cannot be opened at all.

A report that reads clean must mean every byte was examined, so for every archive here the
report must either name the EICAR test file as found or name what was not examined.

Usage: make_unexamined_corpus.py DIR      (writes every archive of ROWS and OWN_BYTES into DIR)

OWN_BYTES holds archives that hide the test file in the archive's own bytes (comments, extra
fields, names, the bytes after a data stream, bytes no entry claims), as it is and packed, and a
few of those shapes holding nothing; each must read as its row says.

ROWS is the table the end-to-end test walks: one row a kind, each with the host name of its
archive, the settings its run needs, and whether the scanner refuses to examine anything in it (its
report must then say that nothing was scanned).
"""

import os
import struct
import sys
import zlib
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from zipmethods.sample_data import EICAR  # noqa: E402
from zipmethods.zipbuild import (Entry, build_zip, corpus_main, deflate,  # noqa: E402
                                 deflated, end_records, stored, write_rows)

CLEAN = b"a clean file beside the problem entry\r\n"

S_IFLNK = 0o120000
S_IFCHR = 0o020000
S_IFDIR = 0o040000
UNIX = 3 << 8 | 20


def with_clean(*entries):
    return build_zip([stored(b"CLEAN.TXT", CLEAN), *entries])


# --- Traditional encryption, from the ZIP format's description --------------------------------

def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC = _crc_table()


def zipcrypto(data, password, crc):
    """data encrypted with the traditional scheme: the 12-byte header (its last byte the CRC's
    high byte), then every byte of data."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = (keys[0] >> 8) ^ _CRC[(keys[0] ^ b) & 0xFF]
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = (keys[2] >> 8) ^ _CRC[(keys[2] ^ (keys[1] >> 24)) & 0xFF]

    def stream_byte():
        t = (keys[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF

    for b in password:
        update(b)
    header = bytes(range(0x41, 0x4C)) + bytes([crc >> 24])
    out = bytearray()
    for b in header + data:
        out.append(b ^ stream_byte())
        update(b)
    return bytes(out)


# --- The kinds --------------------------------------------------------------------------------

def zipcrypto_entry():
    crc = zlib.crc32(EICAR)
    return with_clean(Entry(name=b"EICAR.COM", method=0, flags=1,
                            packed=zipcrypto(EICAR, b"secret", crc), data=EICAR))


def aes_entry():
    # AES as the format stores it: method 99, the 0x9901 extra field naming the real method, then
    # salt, password check, the encrypted data and the authentication code.
    extra = struct.pack("<HHHH2sBH", 0x9901, 7, 2, 0, b"AE", 3, 0)
    packed = b"\x11" * 16 + b"\x22\x22" + bytes(b ^ 0x5A for b in EICAR) + b"\x33" * 10
    return with_clean(Entry(name=b"EICAR.COM", method=99, flags=1, packed=packed, data=EICAR,
                            extra=extra, version_needed=51))


def flag_only():
    # The encryption flag set over plain stored data.
    return with_clean(stored(b"EICAR.COM", EICAR, flags=1))


def unknown_method():
    return with_clean(Entry(name=b"EICAR.COM", method=77, packed=EICAR, data=EICAR))


def link_entry():
    return with_clean(stored(b"EICAR.COM", EICAR, made_by=UNIX,
                             external_attr=(S_IFLNK | 0o777) << 16))


def device_entry():
    return with_clean(stored(b"EICAR.COM", EICAR, made_by=UNIX,
                             external_attr=(S_IFCHR | 0o666) << 16))


def nul_name():
    return with_clean(stored(b"\x00", EICAR))


def dotdot_leaf():
    return with_clean(stored(b"SUB/..", EICAR))


def long_leaf():
    return with_clean(stored(b"E" * 296 + b".COM", EICAR))


def hidden_name():
    # A leading dot: a host file the DOS view never shows.
    return with_clean(stored(b".EICAR.COM", EICAR))


def dots_name():
    return with_clean(stored(b"...", EICAR))


def report_lookalike():
    return with_clean(stored(b"ARX.RPT ", EICAR), stored(b"ARX.RPT.", EICAR))


def bad_crc():
    return with_clean(stored(b"EICAR.COM", EICAR, crc=zlib.crc32(EICAR) ^ 0xFFFF))


def cut_short():
    # The deflated data ends before its stream does (the entry's sizes agree with what is there).
    data = EICAR + os.urandom(64 * 1024)
    packed = deflate(data)[: 2000]
    return with_clean(Entry(name=b"EICAR.COM", method=8, packed=packed, data=data))


def ratio_bomb_like():
    # 3 MiB of zeros and then the test file: far over 200:1, yet an ordinary file.
    return with_clean(deflated(b"ZEROS.BIN", bytes(3 << 20) + EICAR))


def size_lies():
    # The headers state a size far below what the data unpacks to.
    data = bytes(200 * 1024) + EICAR
    return with_clean(deflated(b"LIAR.BIN", data, unpacked_size=100))


def many_files():
    # Run with a file-count bound of 3: the test file is the fifth entry.
    entries = [stored(b"F%d.TXT" % i, CLEAN) for i in range(4)]
    return build_zip(entries + [stored(b"EICAR.COM", EICAR)])


def over_total():
    # Run with a total bound of 64K: the test file comes after 100 KiB.
    return build_zip([stored(b"BIG.BIN", os.urandom(100 * 1024)), stored(b"EICAR.COM", EICAR)])


def overlap():
    # Two central entries that share one local entry's data, the form of the overlapping bombs.
    return build_zip([stored(b"EICAR.COM", EICAR)], aliases=[(b"EICAR2.COM", 0)])


def dir_with_data():
    # DOS directory attribute (0x10) on an entry that holds data.
    return with_clean(stored(b"EICAR.COM", EICAR, external_attr=0x10))


def slash_name():
    return with_clean(stored(b"X/", EICAR))


def backslash_name():
    return with_clean(stored(b"X\\", EICAR))


def not_a_zip():
    return EICAR


def empty_file():
    return b""


def split_last_part():
    # The end record of the last part of a split archive: the data lies on earlier disks.
    data = build_zip([stored(b"EICAR.COM", EICAR)])
    eocd = data.index(b"PK\x05\x06")
    cd = data.index(b"PK\x01\x02")
    central = data[cd:eocd]
    return central + struct.pack("<IHHHHIIH", 0x06054B50, 2, 0, 0, 1, len(central), 0, 0)


def local_only():
    # A local entry that the central directory does not list.
    return build_zip([stored(b"EICAR.COM", EICAR), stored(b"CLEAN.TXT", CLEAN)], omit=(0,))


def earlier_end_record():
    # A whole archive holding the test file, then a second end record (as a comment would
    # hide it) that lists only a clean entry: readers take the last end record.
    first = build_zip([stored(b"EICAR.COM", EICAR), stored(b"CLEAN.TXT", CLEAN)])
    cd = first.index(b"PK\x01\x02")
    clean_central = first[first.index(b"PK\x01\x02", cd + 4):first.index(b"PK\x05\x06")]
    return first + clean_central + end_records(1, len(clean_central), len(first))


def joined():
    # Two archives end to end: the first holds the test file, the second a clean entry, and only
    # the second's end record is found at the end.
    return build_zip([stored(b"EICAR.COM", EICAR)]) + build_zip([stored(b"CLEAN.TXT", CLEAN)])


def big_member_inner():
    # An inner archive whose member holds the test file after 101 MiB of zeros: the whole stays
    # small, the member is over the scanner's default file-size bound.
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    parts = [c.compress(chunk) for _ in range(101)]
    parts.append(c.compress(EICAR))
    parts.append(c.flush())
    packed = b"".join(parts)
    data_crc = 0
    for _ in range(101):
        data_crc = zlib.crc32(chunk, data_crc)
    data_crc = zlib.crc32(EICAR, data_crc)
    inner = build_zip([Entry(name=b"BIG.BIN", method=8, packed=packed, data=b"",
                             crc=data_crc, unpacked_size=(101 << 20) + len(EICAR))])
    return with_clean(stored(b"INNER.ZIP", inner))


def plain_eicar():
    return with_clean(stored(b"EICAR.COM", EICAR))


@dataclass
class Row:
    archive: str              # host name of the archive in the target directory
    kind: str                 # what the row shows
    build: object             # gives the archive's bytes
    env: dict = field(default_factory=dict)  # settings of the run
    refusal: bool = False     # the scanner examines nothing: its report must say so instead


ROWS = [
    Row("ZCRYPTO.ZIP", "ZipCrypto-encrypted entry", zipcrypto_entry),
    Row("AES.ZIP", "AES-encrypted entry", aes_entry),
    Row("FLAGONLY.ZIP", "encryption flag over plain data", flag_only),
    Row("METHOD77.ZIP", "unknown compression method", unknown_method),
    Row("LINK.ZIP", "symbolic link entry", link_entry),
    Row("DEVICE.ZIP", "device entry", device_entry),
    Row("NULNAME.ZIP", "name of one NUL byte", nul_name),
    Row("DOTDOT.ZIP", "leaf name ..", dotdot_leaf),
    Row("LONGLEAF.ZIP", "leaf of 300 bytes", long_leaf),
    Row("HIDDEN.ZIP", "name with a leading dot", hidden_name),
    Row("DOTS.ZIP", "name of three dots", dots_name),
    Row("RPTLIKE.ZIP", "look-alikes of the report's name", report_lookalike),
    Row("BADCRC.ZIP", "CRC failure", bad_crc),
    Row("CUTSHORT.ZIP", "data cut short", cut_short),
    Row("ZEROS.ZIP", "3 MiB of zeros, then the test file", ratio_bomb_like),
    Row("LIAR.ZIP", "a stated size that lies", size_lies),
    Row("MANY.ZIP", "file-count bound", many_files, {"ARCHEX_UNZIP_MAX_FILES": "3"}),
    Row("TOTAL.ZIP", "total bound", over_total, {"ARCHEX_UNZIP_MAX_TOTAL": "64K"}),
    Row("OVERLAP.ZIP", "overlapping entries", overlap),
    Row("DIRDATA.ZIP", "directory attribute on data", dir_with_data),
    Row("SLASH.ZIP", "name X/", slash_name),
    Row("BSLASH.ZIP", "name X\\", backslash_name),
    Row("NOTZIP.ZIP", "not a ZIP archive", not_a_zip),
    Row("EMPTY.ZIP", "an empty file", empty_file),
    Row("SPLIT.ZIP", "last part of a split archive", split_last_part),
    Row("LOCAL.ZIP", "local entry the central directory skips", local_only),
    Row("EARLYEND.ZIP", "an earlier end record", earlier_end_record),
    Row("JOINED.ZIP", "two archives end to end", joined),
    Row("BIGMEMB.ZIP", "member over the scanner's size bound", big_member_inner),
    Row("BADSET.ZIP", "the scanner refuses a bad setting", plain_eicar,
        {"ARCHEX_SCAN_MAX_FILES": "many"}, refusal=True),
]


# --- The archive's own bytes ------------------------------------------------------------------
# Every byte of an archive that no unpacked file holds is examined as a file is: headers, names,
# comments, extra fields, the bytes after a data stream, bytes no entry claims. One archive a
# hiding place, each with the test file there (as it is, or packed so that only opening it finds
# it); every one must read infected, in both programs.

def gz(data):
    import gzip
    return gzip.compress(data, mtime=0)


def zipped(data):
    """A whole archive holding the test file deflated: nothing of it shows as it is."""
    return build_zip([deflated(b"INNER.COM", data)])


def extra_field(data, field_id=0x7A7A):
    return struct.pack("<HH", field_id, len(data)) + data


def archive_comment(payload):
    return lambda: build_zip([stored(b"CLEAN.TXT", CLEAN)], comment=payload)


def entry_comment():
    return build_zip([stored(b"CLEAN.TXT", CLEAN, comment=EICAR)])


def local_extra(payload):
    return lambda: build_zip([stored(b"CLEAN.TXT", CLEAN, extra=extra_field(payload),
                                     central_extra=b"")])


def central_extra():
    return build_zip([stored(b"CLEAN.TXT", CLEAN, central_extra=extra_field(EICAR))])


def after_stream(payload):
    """A deflated entry whose stated packed size runs on past the end of its stream."""
    return lambda: build_zip([Entry(name=b"CLEAN.TXT", method=8, packed=deflate(CLEAN) + payload,
                                    data=CLEAN)])


def stored_block_after_final():
    # A stored block (header byte, LEN, NLEN) after the final block: no inflater reads it.
    block = b"\x01" + struct.pack("<HH", len(EICAR), len(EICAR) ^ 0xFFFF) + EICAR
    return after_stream(block)()


def before_archive(payload):
    def build_it():
        # The archive's offsets count the bytes before it, as a self-extractor's do.
        body = build_zip([stored(b"CLEAN.TXT", CLEAN)])
        return shifted(body, len(payload), payload)
    return build_it


def shifted(body, by, prefix):
    """body (one archive) with prefix before it and its offsets moved by len(prefix)."""
    cd = body.index(b"PK\x01\x02")
    eocd = body.rindex(b"PK\x05\x06")
    central = bytearray(body[cd:eocd])
    pos = 0
    while pos < len(central):
        nlen, xlen, clen = struct.unpack_from("<HHH", central, pos + 28)
        offset = struct.unpack_from("<I", central, pos + 42)[0]
        struct.pack_into("<I", central, pos + 42, offset + by)
        pos += 46 + nlen + xlen + clen
    end = bytearray(body[eocd:])
    struct.pack_into("<I", end, 16, cd + by)
    return prefix + body[:cd] + bytes(central) + bytes(end)


def between_entries():
    first = build_zip([stored(b"A.TXT", CLEAN)])
    a_local = first[:first.index(b"PK\x01\x02")]
    rest = build_zip([stored(b"B.TXT", CLEAN)])
    moved = shifted(rest, len(a_local) + len(EICAR), a_local + EICAR)
    # Both entries in one directory: A's central record in front of B's.
    a_central = first[first.index(b"PK\x01\x02"):first.index(b"PK\x05\x06")]
    cd = moved.index(b"PK\x01\x02")
    eocd = moved.rindex(b"PK\x05\x06")
    central = a_central + moved[cd:eocd]
    return moved[:cd] + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central),
                                              cd, 0)


def after_archive():
    return build_zip([stored(b"CLEAN.TXT", CLEAN)]) + EICAR


def in_a_name():
    return build_zip([stored(EICAR, CLEAN)])


def zip64_data():
    """zip64 end records whose extensible data holds the test file."""
    body = build_zip([stored(b"CLEAN.TXT", CLEAN)])
    cd = body.index(b"PK\x01\x02")
    eocd = body.rindex(b"PK\x05\x06")
    central = body[cd:eocd]
    end64 = eocd
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(EICAR), 45, 45, 0, 0, 1, 1,
                         len(central), cd) + EICAR
    locator = struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return body[:eocd] + record + locator + end


def stale_copy(padding):
    """The shape of Debian's pip wheels: an entry written twice, the first copy (a stale one) no
    longer listed, the remains of an earlier central directory, and padding before the directory
    that lists the second copy; every byte of it examined, nothing of it not examined."""
    def build_it():
        old = b"# an earlier version of the module\n" * 20
        new = b"# the module as it is listed\n" * 20
        a = deflated(b"pkg/a.py", CLEAN)
        b_old = deflated(b"pkg/util/ssl_.py", old)
        c = deflated(b"pkg/c.py", CLEAN)
        b_new = deflated(b"pkg/util/ssl_.py", new)
        first = build_zip([a, b_old, c])
        cd = first.index(b"PK\x01\x02")
        stale_dir = first[cd:first.rindex(b"PK\x05\x06")]
        locals_ = first[:cd]
        tail = build_zip([b_new])
        b_new_local = tail[:tail.index(b"PK\x01\x02")]
        body = locals_ + stale_dir + b_new_local + padding
        # The directory lists a, c and the new copy of b.
        listed = build_zip([a, c])
        l_cd = listed[listed.index(b"PK\x01\x02"):listed.rindex(b"PK\x05\x06")]
        rows = bytearray()
        pos = 0
        offsets = [0, locals_.index(b"PK\x03\x04", 1 + locals_.index(b"pkg/util/ssl_.py"))]
        for off in offsets:
            nlen, xlen, clen = struct.unpack_from("<HHH", l_cd, pos + 28)
            rec = bytearray(l_cd[pos:pos + 46 + nlen + xlen + clen])
            struct.pack_into("<I", rec, 42, off)
            rows += rec
            pos += 46 + nlen + xlen + clen
        t_cd = tail[tail.index(b"PK\x01\x02"):tail.rindex(b"PK\x05\x06")]
        rec = bytearray(t_cd)
        struct.pack_into("<I", rec, 42, len(locals_) + len(stale_dir))
        rows += rec
        return body + bytes(rows) + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 3, 3, len(rows),
                                                len(body), 0)
    return build_it


@dataclass
class Place:
    archive: str    # host name of the archive
    kind: str       # where the test file is
    build: object   # gives the archive's bytes
    verdict: str = "infected"   # what its archive object must say (test signatures only)


OWN_BYTES = [
    Place("CMT.ZIP", "the archive's comment", archive_comment(EICAR)),
    Place("ECMT.ZIP", "an entry's comment", entry_comment),
    Place("LEXTRA.ZIP", "a local extra field", local_extra(EICAR)),
    Place("CEXTRA.ZIP", "a central extra field", central_extra),
    Place("STORBLK.ZIP", "a stored block after the final deflate block",
          stored_block_after_final),
    Place("TAIL.ZIP", "bytes after the stream, within the packed size", after_stream(EICAR)),
    Place("PREFIX.ZIP", "bytes before the archive", before_archive(EICAR)),
    Place("GAP.ZIP", "bytes between two entries", between_entries),
    Place("TRAILER.ZIP", "bytes after the end record", after_archive),
    Place("NAME.ZIP", "an entry's name", in_a_name),
    Place("ZIP64.ZIP", "the zip64 end record's extensible data", zip64_data),
    Place("PADDING.ZIP", "the padding before a directory, as in pip's wheels",
          stale_copy(b"\0" * 40 + EICAR + b"\0" * 40)),
    # Packed there: found only when the part is opened as a file is.
    Place("GZCMT.ZIP", "the archive's comment, gzipped", archive_comment(gz(EICAR))),
    # The inner end record is followed by bytes, so that it is not taken for the archive's own.
    Place("ZIPCMT.ZIP", "the archive's comment, as a ZIP",
          archive_comment(zipped(EICAR) + b"\0" * 8)),
    Place("GZEXTRA.ZIP", "a local extra field, gzipped", local_extra(gz(EICAR))),
    Place("GZTAIL.ZIP", "after the stream, gzipped", after_stream(gz(EICAR))),
    Place("GZPREFIX.ZIP", "before the archive, gzipped", before_archive(gz(EICAR))),
    # The same shapes, holding nothing: examined, and clean.
    Place("PIPLIKE.ZIP", "nothing: a stale copy, an old directory and zero padding",
          stale_copy(b"\0" * 121), verdict="clean"),
    Place("SFXLIKE.ZIP", "nothing: a program before the archive",
          before_archive(b"MZ" + bytes(4000)), verdict="clean"),
    Place("PLAIN.ZIP", "nothing: comments and extra fields of no harm",
          lambda: build_zip([stored(b"CLEAN.TXT", CLEAN, comment=b"a comment " * 20,
                                    extra=extra_field(b"\x01" * 100))],
                            comment=b"made by hand " * 10), verdict="clean"),
]


def build(folder, rows=ROWS):
    write_rows(folder, rows)


def main(argv):
    return corpus_main(argv, __doc__, ROWS + OWN_BYTES,
                       lambda row: f"{row.archive:14} {row.kind}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
