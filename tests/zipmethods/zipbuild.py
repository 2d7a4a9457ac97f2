"""Writes ZIP archives whose entries carry packed data of any method, as the tests' encoders
produce it: the local header, the data, the central directory and the end record, laid out as the
ZIP format describes them. Python's zipfile writes only the methods it can pack itself, and only
archives that keep the format's rules; build_zip can break them where a test asks (entries left
out of the directory or named twice, zip64 end records, another disk, bytes before the archive).
Every archive the tests and tools write by hand goes through here."""

import io
import os
import struct
import zipfile
import zlib
from dataclasses import dataclass

LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
ZIP64_END_SIGNATURE = 0x06064B50
ZIP64_LOCATOR_SIGNATURE = 0x07064B50
LOCAL_HEADER_SIZE = 30


@dataclass
class Entry:
    name: bytes                # the stored name, as bytes (DOS code page unless utf8)
    method: int                # the compression method number
    packed: bytes              # the packed data as the method's encoder produced it
    data: bytes                # the unpacked data: gives the CRC and the unpacked size
    flags: int = 0             # general-purpose bits (implode's window and tree bits, ...)
    version_needed: int = 20
    crc: int | None = None     # a CRC to store instead of the real one
    unpacked_size: int | None = None  # a size to store instead of the real one
    extra: bytes = b""
    external_attr: int = 0
    dos_time: int = 0x0000
    dos_date: int = 0x2821     # 1 Jan 2000
    made_by: int = 20          # host 0 (DOS), version 2.0
    gap: bytes = b""           # bytes laid out before the local header that no entry owns
    comment: bytes = b""       # the entry's comment, in the central directory
    central_extra: bytes | None = None  # the central header's extra field (default: extra)

    def stated_crc(self):
        return zlib.crc32(self.data) if self.crc is None else self.crc

    def stated_size(self):
        return len(self.data) if self.unpacked_size is None else self.unpacked_size


def deflate(data, level=9):
    """data as a raw deflate stream, as method 8 stores it."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def stored(name, data, **kw):
    return Entry(name=name, method=0, packed=data, data=data, **kw)


def deflated(name, data, **kw):
    return Entry(name=name, method=8, packed=deflate(data), data=data, **kw)


def local_header(e):
    """The entry's local header with its name and extra field (the packed data follows it)."""
    return struct.pack("<IHHHHHIIIHH", LOCAL_SIGNATURE, e.version_needed, e.flags, e.method,
                       e.dos_time, e.dos_date, e.stated_crc(), len(e.packed), e.stated_size(),
                       len(e.name), len(e.extra)) + e.name + e.extra


def central_header(e, offset, name=None):
    """The entry's central directory header, naming the local header at offset; name stands for
    the entry's own name where a second header names the same local header."""
    name = e.name if name is None else name
    extra = e.extra if e.central_extra is None else e.central_extra
    return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_SIGNATURE, e.made_by, e.version_needed,
                       e.flags, e.method, e.dos_time, e.dos_date, e.stated_crc(), len(e.packed),
                       e.stated_size(), len(name), len(extra), len(e.comment), 0, 0,
                       e.external_attr, offset) + name + extra + e.comment


def end_records(count, cd_size, cd_offset, comment=b"", zip64_at=None, disk=0):
    """The end of central directory record; with zip64_at (where the records start), the zip64
    end record and its locator before it, the classic record's fields all set to "see zip64"."""
    if zip64_at is None:
        return struct.pack("<IHHHHIIH", END_SIGNATURE, disk, disk, count, count, cd_size,
                           cd_offset, len(comment)) + comment
    return (struct.pack("<IQHHIIQQQQ", ZIP64_END_SIGNATURE, 44, 45, 45, 0, 0, count, count,
                        cd_size, cd_offset) +
            struct.pack("<IIQI", ZIP64_LOCATOR_SIGNATURE, 0, zip64_at, 1) +
            struct.pack("<IHHHHIIH", END_SIGNATURE, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                        0xFFFFFFFF, len(comment)) + comment)


def build_zip(entries, comment=b"", base=0, omit=(), aliases=(), zip64_end=False, disk=0):
    """The archive's bytes. base: bytes that will stand before it (its offsets count them);
    omit: indexes of entries written but left out of the central directory; aliases: (name,
    index) pairs, further central headers naming an entry's local header again; zip64_end: zip64
    end records; disk: the disk number the end record states."""
    out = bytearray()
    offsets = []
    for e in entries:
        out += e.gap
        offsets.append(base + len(out))
        out += local_header(e) + e.packed
    rows = [(e.name, i) for i, e in enumerate(entries) if i not in omit] + list(aliases)
    central = b"".join(central_header(entries[i], offsets[i], name) for name, i in rows)
    cd_offset = base + len(out)
    out += central
    out += end_records(len(rows), len(central), cd_offset, comment,
                       zip64_at=base + len(out) if zip64_end else None, disk=disk)
    return bytes(out)


def write_zip(path, entries, comment=b""):
    with open(path, "wb") as f:
        f.write(build_zip(entries, comment))


def write_rows(folder, rows):
    """Writes each row's archive into folder (made when missing): row.archive is its host name,
    row.build() gives its bytes."""
    os.makedirs(folder, exist_ok=True)
    for row in rows:
        with open(os.path.join(folder, row.archive), "wb") as f:
            f.write(row.build())


def corpus_main(argv, usage, rows, line):
    """What a corpus script does when run: writes the archives of rows into the folder argv[1]
    names and lists them, line(row) a row; prints usage when no one folder is named."""
    if len(argv) != 2:
        print(usage)
        return 2
    write_rows(argv[1], rows)
    for row in rows:
        print(line(row))
    return 0


def zipfile_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    """An archive as Python's zipfile writes it: entries are (name or ZipInfo, data) pairs, in
    order; a ZipInfo keeps its own compression."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def streamed(members, compression=zipfile.ZIP_DEFLATED):
    """An archive of (name, data) members written to a stream that cannot seek back, as zipfile
    writes it there: data descriptors after the data."""
    class Sink(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    sink = Sink()
    with zipfile.ZipFile(sink, "w", compression) as z:
        for name, data in members:
            with z.open(name, "w") as f:
                f.write(data)
    return bytes(sink.data)
