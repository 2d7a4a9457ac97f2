"""Writes ZIP archives whose entries carry packed data of any method, as the tests' encoders
produce it: the local header, the data, the central directory and the end record, laid out as the
ZIP format describes them. Python's zipfile writes only the methods it can pack itself."""

import struct
import zlib
from dataclasses import dataclass, field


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
    made_by: int = 20          # host 0 (MS-DOS), version 2.0
    gap: bytes = b""           # bytes laid out before the local header that no entry owns
    comment: bytes = b""       # the entry's comment, in the central directory
    central_extra: bytes | None = None  # the central header's extra field (default: extra)


def build_zip(entries, comment=b""):
    """The archive's bytes."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        crc = zlib.crc32(e.data) if e.crc is None else e.crc
        size = len(e.data) if e.unpacked_size is None else e.unpacked_size
        out += e.gap
        central_extra = e.extra if e.central_extra is None else e.central_extra
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, e.version_needed, e.flags, e.method,
                           e.dos_time, e.dos_date, crc, len(e.packed), size, len(e.name),
                           len(e.extra))
        out += e.name + e.extra + e.packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, e.version_needed,
                               e.flags, e.method, e.dos_time, e.dos_date, crc, len(e.packed),
                               size, len(e.name), len(central_extra), len(e.comment), 0, 0,
                               e.external_attr, offset)
        central += e.name + central_extra + e.comment
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                       cd_offset, len(comment))
    out += comment
    return bytes(out)


def write_zip(path, entries, comment=b""):
    with open(path, "wb") as f:
        f.write(build_zip(entries, comment))
