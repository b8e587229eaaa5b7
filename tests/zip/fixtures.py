"""Builds zip-layer fixtures into OUT_DIR and writes expected.tsv: for each fixture, what
Python's zipfile reads from it (name, length, Adler-32 of the bytes), in directory order.

Usage: fixtures.py OUT_DIR
"""
import io
import os
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def zip64_archive():
    """One stored and one deflated entry, every size and offset moved into Zip64 records."""
    entries = [(b"a.txt", 0, b"hello zip64"), (b"dir/b.xml", 8, b"<b>" + b"z" * 500 + b"</b>")]
    body = bytearray()
    central = bytearray()
    for name, method, data in entries:
        comp = data if method == 0 else zlib.compress(data)[2:-4]
        crc = zlib.crc32(data)
        offset = len(body)
        local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(comp))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc,
                            0xFFFFFFFF, 0xFFFFFFFF, len(name), len(local_extra)) + name + local_extra + comp
        extra = struct.pack("<HHQQQ", 1, 24, len(data), len(comp), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0, 0x21, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                               0xFFFFFFFF) + name + extra
    cd_offset = len(body)
    z64 = len(body) + len(central)
    tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries),
                       len(central), cd_offset)
    tail += struct.pack("<IIQI", 0x07064B50, 0, z64, 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(path("zip64.zip"), "wb").write(bytes(body + central + tail))


def cp437_archive():
    """Names stored without the UTF-8 flag, bytes above 0x7F read as CP437."""
    with zipfile.ZipFile(path("cp437.zip"), "w") as z:
        z.writestr("caf\u00e9.xml", b"<a/>")
        z.writestr("plain.xml", b"<b/>")
    data = bytearray(open(path("cp437.zip"), "rb").read())
    for sig, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(sig)
        while at >= 0:
            flags = struct.unpack_from("<H", data, at + flag_at)[0]
            struct.pack_into("<H", data, at + flag_at, flags & ~0x800)
            at = data.find(sig, at + 4)
    open(path("cp437.zip"), "wb").write(data)


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def descriptor_archive():
    """Written to a stream that cannot seek: sizes and CRC follow the data (flag bit 3)."""
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("x.xml", b"<x>" + b"descriptor " * 100 + b"</x>")
        z.writestr("y.bin", bytes(range(256)) * 8)
    open(path("descriptor.zip"), "wb").write(bytes(sink.buf))


zip64_archive()
cp437_archive()
descriptor_archive()
with open(path("expected.tsv"), "w", encoding="utf-8") as f:
    for name in ("zip64.zip", "cp437.zip", "descriptor.zip"):
        with zipfile.ZipFile(path(name)) as z:
            assert z.testzip() is None
            for info in z.infolist():
                data = z.read(info)
                f.write(f"{name}\t{info.filename}\t{len(data)}\t{zlib.adler32(data)}\t{info.flag_bits & 8}\n")
