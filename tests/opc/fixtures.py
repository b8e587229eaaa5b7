"""Builds entry-reading fixtures with Python's zipfile.

Usage: fixtures.py OUT_DIR CORPUS_DIR GROUP...  (groups: counts sizes paths damaged corpus)
The corpus group writes corpus_entries.tsv: for every corpus workbook, the entries zipfile
reads (file entries only, in central-directory order): workbook, name, length, Adler-32.
"""
import os
import struct
import sys
import zipfile
import zlib

CAP = 536870912
out = sys.argv[1]
corpus_dir = sys.argv[2]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def archive(name, entries, level=None):
    """entries: (name, bytes) pairs; a name ending in "/" is written as a directory."""
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        for n, data in entries:
            z.writestr(zipfile.ZipInfo(n), data, compress_type=zipfile.ZIP_DEFLATED)


def zeros_entry(z, name, size):
    with z.open(name, "w") as f:
        chunk = bytes(1 << 20)
        left = size
        while left:
            n = min(left, len(chunk))
            f.write(chunk[:n] if n < len(chunk) else chunk)
            left -= n


def headers(data):
    """Offsets of every local and central header, found through the central directory."""
    end = data.rfind(b"PK\x05\x06")
    count, _, cd = struct.unpack_from("<HII", data, end + 10)
    at = cd
    for _ in range(count):
        local = struct.unpack_from("<I", data, at + 42)[0]
        yield local, {"flags": 6, "crc": 14, "usize": 22}
        yield at, {"flags": 8, "crc": 16, "usize": 24}
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + n + m + k


def patch_headers(name, only=None, **fields):
    """Rewrites fields (flags ored in, crc, usize) of the entry `only`, or of every entry."""
    data = bytearray(open(path(name), "rb").read())
    for at, offs in list(headers(bytes(data))):
        if only is not None:
            n = struct.unpack_from("<H", data, at + (26 if offs["flags"] == 6 else 28))[0]
            start = at + (30 if offs["flags"] == 6 else 46)
            if bytes(data[start:start + n]) != only.encode():
                continue
        for key, value in fields.items():
            if key == "flags":
                value |= struct.unpack_from("<H", data, at + offs[key])[0]
                struct.pack_into("<H", data, at + offs[key], value)
            else:
                struct.pack_into("<I", data, at + offs[key], value)
    open(path(name), "wb").write(data)


def counts():
    # Entry counts: the cap counts directories too.
    archive("count_5000.zip", [(f"f/{i:04}.xml", b"x") for i in range(5000)])
    archive("count_5001.zip", [(f"d{i:04}/", b"") for i in range(5000)] + [("a.xml", b"x")])


def sizes():
    # Inflated bytes: exactly the cap, one byte over across entries, and one entry past the cap
    # whose CRC is wrong (reading it to its end would report the CRC instead).
    with zipfile.ZipFile(path("size_at_cap.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        zeros_entry(z, "a.bin", CAP - 1)
        z.writestr("b.bin", b"x")
    with zipfile.ZipFile(path("size_over_cap.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        zeros_entry(z, "a.bin", CAP - 1)
        z.writestr("b.bin", b"xy")
    with zipfile.ZipFile(path("size_one_entry.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        zeros_entry(z, "a.bin", CAP + 1)
    patch_headers("size_one_entry.zip", crc=0x12345678)


def paths():
    # Paths.
    for i, n in enumerate(["../x", "/x", "C:x", "a:b.xml", "xl/../x.xml", "xl\\..\\x.xml", "", ".", "a/./../b"]):
        archive(f"unsafe_{i}.zip", [("ok.xml", b"1"), (n, b"2")])
    archive("paths_ok.zip", [("../", b""), ("xl\\workbook.xml", b"<w/>"), ("xl//./styles.xml", b"<s/>"),
                             ("a/", b"")])
    for i, (a, b) in enumerate([("xl/Workbook.xml", "XL/workbook.xml"),
                                ("xl/a.xml", "xl\\a.xml"),
                                ("xl/a.xml", "xl//./a.xml"),
                                ("ΣΑΣ/a.xml", "σας/a.xml"),
                                ("İ.xml", "i̇.xml")]):
        archive(f"collide_{i}.zip", [(a, b"1"), (b, b"2")])


def damaged():
    # Damaged entries.
    archive("bad_crc.zip", [("ok.xml", b"fine"), ("a.xml", b"<a>hello</a>" * 10)])
    with zipfile.ZipFile(path("bad_crc.zip")) as z:
        real = z.getinfo("a.xml").CRC
    patch_headers("bad_crc.zip", only="a.xml", crc=real ^ 1)
    archive("encrypted.zip", [("a.xml", b"secret")])
    patch_headers("encrypted.zip", flags=1)
    archive("size_smaller.zip", [("a.xml", b"<a>" + b"z" * 1000 + b"</a>")])
    patch_headers("size_smaller.zip", usize=10)
    archive("size_larger.zip", [("a.xml", b"<a>" + b"z" * 1000 + b"</a>")])
    patch_headers("size_larger.zip", usize=100000)
    with zipfile.ZipFile(path("stored.zip"), "w", zipfile.ZIP_STORED) as z:
        z.writestr("a.xml", b"<a>stored</a>")
        z.writestr("b.xml", b"")
    open(path("not_a_zip.zip"), "wb").write(b"this is not a zip archive at all")


def corpus():
    with open(path("corpus_entries.tsv"), "w", encoding="utf-8") as f:
        for wb in sorted(os.listdir(corpus_dir)):
            with zipfile.ZipFile(os.path.join(corpus_dir, wb)) as z:
                for info in z.infolist():
                    if info.is_dir():
                        continue
                    data = z.read(info)
                    f.write(f"{wb}\t{info.filename}\t{len(data)}\t{zlib.adler32(data)}\n")


for group in sys.argv[3:]:
    globals()[group]()
