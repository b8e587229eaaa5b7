"""Opening from bytes and paths: the package limits and unsafe names, argument checks, the
version and client ids of fresh workbooks, and the interpreter lock released while opening."""

import functools
import io
import pathlib
import sys
import threading
import zipfile

import pytest
import xlsxwriter

import _quorvane_xlsx as qx

REPO = pathlib.Path(__file__).resolve().parents[2]
CAP = 536870912
MASK = 2**53 - 1


def small_workbook():
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("Data")
    ws.write_number(0, 0, 2)
    ws.write_formula(0, 1, "=A1*3", None, 6)
    ws.merge_range("C1:D2", "merged")
    wb.add_worksheet("Summary")
    wb.close()
    return buf.getvalue()


BASE = small_workbook()
with zipfile.ZipFile(io.BytesIO(BASE)) as _z:
    BASE_WORKBOOK_XML = _z.read("xl/workbook.xml")


def repack(extra=(), rename=None, compress=zipfile.ZIP_DEFLATED):
    """BASE's entries (renamed by `rename`, dropped where it answers None), then `extra`
    entries given as (name, bytes), or as a ZipInfo with bytes."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(BASE)) as src, zipfile.ZipFile(out, "w", compress) as dst:
        for info in src.infolist():
            name = rename(info.filename) if rename else info.filename
            if name is not None:
                dst.writestr(zipfile.ZipInfo(name), src.read(info))
        for name, data in extra:
            dst.writestr(name if isinstance(name, zipfile.ZipInfo) else zipfile.ZipInfo(name), data)
    return out.getvalue()


def inflated_size(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return sum(i.file_size for i in z.infolist() if not i.is_dir())


def entry_count():
    with zipfile.ZipFile(io.BytesIO(BASE)) as z:
        return len(z.infolist())


def corrupt_crc(data, name):
    """The archive with the CRC-32 of `name` changed in both its headers."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        info = z.getinfo(name)
    raw = bytearray(data)
    crc = info.CRC.to_bytes(4, "little")
    bad = ((info.CRC ^ 0xFFFFFFFF) & 0xFFFFFFFF).to_bytes(4, "little")
    local = info.header_offset + 14
    assert raw[local:local + 4] == crc
    raw[local:local + 4] = bad
    pos = 0
    while True:
        pos = raw.find(b"PK\x01\x02", pos)
        assert pos >= 0
        n = int.from_bytes(raw[pos + 28:pos + 30], "little")
        if bytes(raw[pos + 46:pos + 46 + n]) == name.encode():
            raw[pos + 16:pos + 20] = bad
            return bytes(raw)
        pos += 4


def encrypt_flag(data, name):
    """The archive with the encryption bit set on `name` in both its headers."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        info = z.getinfo(name)
    raw = bytearray(data)
    raw[info.header_offset + 6] |= 1
    pos = 0
    while True:
        pos = raw.find(b"PK\x01\x02", pos)
        n = int.from_bytes(raw[pos + 28:pos + 30], "little")
        if bytes(raw[pos + 46:pos + 46 + n]) == name.encode():
            raw[pos + 8] |= 1
            return bytes(raw)
        pos += 4


def pads(count, prefix="pad/", directory=False):
    if directory:
        return [(f"{prefix}d{i}/", b"") for i in range(count)]
    return [(f"{prefix}{i}.bin", b"") for i in range(count)]


def test_base_opens():
    wb = qx.Workbook.open(BASE)
    assert wb.sheet_names == ["Data", "Summary"]
    assert wb.value("Data", "A1") == 2.0
    assert wb.value(0, "B1") == 6.0 and wb.formula(0, "b1") == "A1*3"


@pytest.mark.parametrize(
    "data, message",
    [
        (lambda: repack(pads(5000 - entry_count())), None),
        (lambda: repack(pads(5001 - entry_count())), "zip entry count exceeds 5000"),
        (lambda: repack(pads(5001 - entry_count(), directory=True)), "zip entry count exceeds 5000"),
        (lambda: repack([("xl/", b""), ("xl\\", b"")]), None),
        (lambda: repack([("../evil.xml", b"x")]), "unsafe zip entry path: ../evil.xml"),
        (lambda: repack([("/xl/workbook.xml", b"x")]), "unsafe zip entry path: /xl/workbook.xml"),
        (lambda: repack([("C:x.xml", b"x")]), "unsafe zip entry path: C:x.xml"),
        (lambda: repack([("xl/a/../b.xml", b"x")]), "unsafe zip entry path: xl/a/../b.xml"),
        (lambda: repack([("xl\\styles.xml", b"x")]), "duplicate normalized zip entry path: xl\\styles.xml"),
        (lambda: repack([("xl/Workbook.xml", b"x")]), "duplicate normalized zip entry path: xl/Workbook.xml"),
        (
            lambda: repack(
                [("xl/workbook.xml", BASE_WORKBOOK_XML)],
                rename=lambda n: "xl/Workbook.xml" if n == "xl/workbook.xml" else n,
            ),
            "duplicate normalized zip entry path: xl/workbook.xml",
        ),
        (lambda: corrupt_crc(repack(), "xl/workbook.xml"), "read failed for xl/workbook.xml: crc-32 mismatch"),
        (
            lambda: encrypt_flag(repack(), "xl/styles.xml"),
            "bad zip entry: encrypted entries are not supported",
        ),
        (lambda: b"not a zip", "bad zip: end of central directory not found"),
    ],
    ids=[
        "5000-entries", "5001-entries", "5001-with-directories", "directory-entries-skipped",
        "parent", "absolute", "drive", "inner-parent", "backslash-duplicate", "case-duplicate-upper-second",
        "case-duplicate-lower-second", "bad-crc", "encrypted", "not-a-zip",
    ],
)
def test_package_limits(data, message):
    data = data()
    if message is None:
        assert qx.Workbook.open(data).sheet_count == 2
        return
    with pytest.raises(qx.ParseError) as e:
        qx.Workbook.open(data)
    assert str(e.value) == message
    assert e.value.args == (message,)


def test_names_stay_as_stored():
    # Part names compare without regard to ASCII case, and a save writes them as they were.
    data = repack(rename=lambda n: "XL/Workbook.xml" if n == "xl/workbook.xml" else n)
    wb = qx.Workbook.open(data)
    assert wb.sheet_count == 2
    wb.set(0, "A1", "5")
    names = zipfile.ZipFile(io.BytesIO(wb.save())).namelist()
    assert "XL/Workbook.xml" in names and "xl/workbook.xml" not in names
    # A backslash is no separator: the entry checks pass, but no part of that name is read.
    data = repack(rename=lambda n: "xl\\workbook.xml" if n == "xl/workbook.xml" else n)
    with pytest.raises(qx.ParseError) as e:
        qx.Workbook.open(data)
    assert str(e.value) == "missing part: xl/workbook.xml"


@pytest.mark.parametrize("over", [0, 1])
def test_inflated_total_cap(over):
    base = repack()
    pad = CAP - inflated_size(base) + over
    with zipfile.ZipFile(io.BytesIO(base)) as src:
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
            for info in src.infolist():
                dst.writestr(info, src.read(info))
            dst.writestr("pad.bin", bytes(pad))
    data = out.getvalue()
    del out
    if not over:
        assert qx.Workbook.open(data).sheet_count == 2
        return
    with pytest.raises(qx.ParseError) as e:
        qx.Workbook.open(data)
    assert str(e.value) == "inflated size exceeds 536870912 bytes"


def test_open_arguments():
    with pytest.raises(TypeError):
        qx.Workbook.open(bytearray(BASE))
    with pytest.raises(TypeError):
        qx.Workbook.open(memoryview(BASE))
    with pytest.raises(TypeError):
        qx.Workbook.open_recalculated(BASE, 45000.0)
    with pytest.raises(TypeError):
        qx.Workbook.open_collaborative(BASE, recalculate=1)
    with pytest.raises(TypeError):
        qx.Workbook.open_collaborative(BASE, recalculate=None)
    with pytest.raises(OverflowError):
        qx.Workbook.open_collaborative(BASE, client_id=-1)
    with pytest.raises(OverflowError):
        qx.Workbook.open_collaborative(BASE, client_id=2**64)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'data'"):
        qx.Workbook.open()

    class Sub(bytes):
        pass

    assert qx.Workbook.open(Sub(BASE)).sheet_count == 2


def test_opened_bytes_are_held_not_copied():
    # The workbook keeps the caller's bytes object alive in place of a copy, and lets it go
    # with the workbook; a failed open keeps nothing.
    data = bytes(BASE)
    before = sys.getrefcount(data)
    wb = qx.Workbook.open(data)
    assert sys.getrefcount(data) == before + 1
    del wb
    assert sys.getrefcount(data) == before
    bad = BASE[:-40]
    before = sys.getrefcount(bad)
    with pytest.raises(qx.ParseError):
        qx.Workbook.open(bad)
    assert sys.getrefcount(bad) == before


def test_open_path(tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(BASE)
    for arg in (path, str(path)):
        assert qx.Workbook.open_path(arg).sheet_names == ["Data", "Summary"]
    missing = tmp_path / "nope.xlsx"
    with pytest.raises(FileNotFoundError) as e:
        qx.Workbook.open_path(str(missing))
    assert e.value.filename == str(missing)
    with pytest.raises(IsADirectoryError) as e:
        qx.Workbook.open_path(tmp_path)
    assert e.value.filename == str(tmp_path)
    bad = tmp_path / "bad.xlsx"
    bad.write_bytes(b"PK")
    with pytest.raises(qx.ParseError):
        qx.Workbook.open_path(bad)


def test_fresh_versions_and_client_ids():
    opened = [qx.Workbook.open(BASE), qx.Workbook.open_collaborative(BASE), qx.Workbook.open_collaborative(BASE)]
    versions = [wb.version() for wb in opened]
    for v in versions:
        identity, counter = v.split("-")
        assert counter == "0"
        assert len(identity) == 32 and identity[12] == "4" and identity[16] in "89ab", v
        assert int(identity, 16) >= 0
    assert len(set(versions)) == 3
    ids = [wb.client_id for wb in opened]
    assert all(0 <= i <= MASK for i in ids)
    assert ids[1] != ids[2]
    assert [wb.is_collaborative for wb in opened] == [False, True, True]


def test_explicit_client_ids():
    wb = qx.Workbook.open_collaborative(BASE, client_id=MASK)
    assert wb.client_id == MASK and wb.is_collaborative
    assert qx.Workbook.open_collaborative(BASE, client_id=12345).client_id == 12345
    with pytest.raises(qx.XlsxError) as e:
        qx.Workbook.open_collaborative(BASE, client_id=2**53)
    assert type(e.value) is qx.XlsxError
    assert str(e.value) == "collaboration client ID 9007199254740992 exceeds 9007199254740991"


def test_collaborative_recalculate_opens():
    wb = qx.Workbook.open_collaborative(BASE, recalculate=True, now_serial=45000)
    assert wb.value(0, "B1") == 6.0 and wb.is_collaborative


@functools.lru_cache(maxsize=None)
def large_workbook(rows):
    sys.path.insert(0, str(REPO / "bench" / "open"))
    try:
        import make_million
    finally:
        sys.path.pop(0)
    buf = io.BytesIO()
    make_million.write(buf, rows)
    return buf.getvalue()


def test_lock_released_while_opening():
    data = large_workbook(40_000)
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    t = threading.Thread(target=spin)
    t.start()
    try:
        for _ in range(100):  # let the spinner get going
            if counter[0] > 1000:
                break
            threading.Event().wait(0.001)
        before = counter[0]
        wb = qx.Workbook.open(data)
        during = counter[0] - before
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    assert wb.value(0, "A40000") == 40000.0
    # Holding the lock for the whole open would leave the spinner a switch interval or two
    # (a few thousand steps); released, it runs for the whole open.
    assert during > 200_000, during


def test_recalculate_borrows_exclusively():
    wb = qx.Workbook.open(large_workbook(40_000))
    seen = []
    done = threading.Event()

    def reader():
        while not done.is_set():
            try:
                wb.sheet_count
            except RuntimeError as e:
                seen.append(str(e))

    t = threading.Thread(target=reader)
    t.start()
    try:
        calc = wb.recalculate()
    finally:
        done.set()
        t.join()
    assert calc.cycles == 0 and calc.limited == 0
    assert seen and set(seen) == {"Already mutably borrowed"}
    assert wb.sheet_count == 1 and wb.value(0, "I2") == pytest.approx(15.8, rel=1e-12)
