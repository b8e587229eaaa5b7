"""Checks archives written by the entry writer against their sources with Python's zipfile.

Usage: check_written.py LIST  (lines: source TAB written TAB fresh|raw)
Prints one line per problem; nothing when all is well.
"""
import struct
import sys
import zipfile


def raw_bytes(path, info):
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        head = f.read(30)
        n, m = struct.unpack_from("<HH", head, 26)
        f.seek(info.header_offset + 30 + n + m)
        return f.read(info.compress_size)


for line in open(sys.argv[1], encoding="utf-8"):
    source, written, mode = line.rstrip("\n").split("\t")
    try:
        with zipfile.ZipFile(source) as src, zipfile.ZipFile(written) as out:
            bad = out.testzip()
            if bad is not None:
                print(f"{written}: bad entry {bad}")
            want = [i for i in src.infolist() if not i.is_dir()]
            got = out.infolist()
            if [i.filename for i in want] != [i.filename for i in got]:
                print(f"{written}: names differ")
                continue
            for a, b in zip(want, got):
                if src.read(a) != out.read(b):
                    print(f"{written}: {a.filename} differs")
                if mode == "fresh":
                    if b.date_time != (1980, 1, 1, 0, 0, 0) or b.external_attr >> 16 != 0o100644 \
                            or b.compress_type != zipfile.ZIP_DEFLATED:
                        print(f"{written}: {b.filename} has unexpected header fields")
                elif (a.compress_type, a.CRC, a.compress_size, a.file_size, a.date_time) != \
                        (b.compress_type, b.CRC, b.compress_size, b.file_size, b.date_time) \
                        or raw_bytes(source, a) != raw_bytes(written, b):
                    print(f"{written}: {a.filename} was not copied raw")
    except Exception as e:  # a failure to read is a finding too
        print(f"{written}: {type(e).__name__}: {e}")
