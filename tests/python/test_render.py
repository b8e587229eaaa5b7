"""render_png from Python: pinned pictures of small fixtures, every picture decoded by zlib and
Pillow at the size the viewport gives, byte-identical renders, and the bad-input table."""

import hashlib
import io
import math
import pathlib
import struct
import threading
import zlib

import openpyxl
import pytest
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from PIL import Image

import _quorvane_xlsx as qx

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT.parent / "shared" / "corpus" / "excel"
if not CORPUS.is_dir():
    CORPUS = ROOT / "shared" / "corpus" / "excel"
COL = 64.01171875  # default column width in pixels; rows are 20


def workbook(build=None):
    wb = openpyxl.Workbook()
    if build:
        build(wb.active)
    out = io.BytesIO()
    wb.save(out)
    return qx.Workbook.open_recalculated(out.getvalue())


def styled(ws):
    ws["A1"] = "Quarterly report, first half"
    ws["A1"].font = Font(bold=True, size=14, color="1F4E79")
    ws.merge_cells("A1:D1")
    thin = Side(style="thin", color="808080")
    for r, row in enumerate([["Region", "Q1", "Q2", "Total"], ["North", 120.5, 98.25, "=B3+C3"],
                             ["South", 87, 110.75, "=B4+C4"]], start=2):
        for c, v in enumerate(row, start=1):
            cell = ws.cell(r, c, v)
            cell.border = Border(left=thin, right=thin, top=thin, bottom=thin)
            if r == 2:
                cell.fill = PatternFill("solid", fgColor="DDEBF7")
                cell.font = Font(bold=True)
            if isinstance(v, float):
                cell.number_format = "#,##0.00"
    ws["B6"] = "wrapped text stays inside its cell"
    ws["B6"].alignment = Alignment(wrap_text=True)
    ws["A8"] = "italic, struck and underlined"
    ws["A8"].font = Font(italic=True, strike=True, underline="single", color="C00000")
    ws["D9"] = "right"
    ws["D9"].alignment = Alignment(horizontal="right")
    ws.column_dimensions["A"].width = 14
    ws.row_dimensions[6].height = 30
    ws.cell(12, 1, "link").hyperlink = "https://example.com/"


def styled_frozen(ws):
    styled(ws)
    ws.freeze_panes = "B3"


def ihdr(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks, idat = 8, [], b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        chunks.append(kind)
        if kind == b"IDAT":
            idat += body
        pos += 12 + n
    assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND" and set(chunks) == {b"IHDR", b"IDAT", b"IEND"}
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    assert (depth, colour, interlace) == (8, 6, 0)
    assert idat[:2] == b"\x78\x01"
    raw = zlib.decompress(idat)
    assert len(raw) == height * (4 * width + 1)
    assert all(raw[y * (4 * width + 1)] <= 4 for y in range(height))
    return width, height


def check_png(png):
    """Decodes with zlib and Pillow; returns the Pillow image."""
    data = png.bytes
    assert ihdr(data) == (png.width, png.height)
    Image.open(io.BytesIO(data)).verify()
    img = Image.open(io.BytesIO(data))
    img.load()
    assert img.mode == "RGBA" and img.size == (png.width, png.height)
    return img


# Pinned pictures: SHA-256 of the PNG bytes. A change here is a change of what users see.
PINNED = {
    "chart_area01": ("chart_area01.xlsx", None, 1.0, "8265096f0a9a50d1f5d326b67dfabb5e27c662860f44900fed50344177568349"),
    "chart_scatter02": ("chart_scatter02.xlsx", None, 1.0, "430f8c950db1b288eeab540c84a7e48fa2e1deece33a2d225d547ef62eb9c9e0"),
    "format25": ("format25.xlsx", None, 1.0, "1dcd6efc305c08d80066a4d873873244387eed1180447e2db72a5b649a0c3e91"),
    "frozen B3:E12 at 1.5": ("frozen", 'B3:E12', 1.5, "d2053095814d25c53067580be01ca873b6a4a745e55094fd1d51e537cbb34799"),
    "merge_range01": ("merge_range01.xlsx", None, 1.0, "7bb934ea85a55fa7672e17133708a40dca4255a79dd3c12bf98f0e48644b2fae"),
    "styled A1:E10": ("styled", 'A1:E10', 1.0, "b4e8446bf8f92e81bed52ca80eb3b6388c6b0770442085bd61c823c46d80d4f5"),
}


def open_fixture(name):
    if name in ("styled", "frozen"):
        return workbook(styled if name == "styled" else styled_frozen)
    return qx.Workbook.open_path(CORPUS / name)


@pytest.mark.parametrize("key", sorted(PINNED))
def test_pinned_pictures(key):
    name, rng, scale, digest = PINNED[key]
    wb = open_fixture(name)
    png = wb.render_png(0, range=rng, scale=scale)
    check_png(png)
    again = wb.render_png(0, range=rng, scale=scale)
    assert again.bytes == png.bytes
    assert hashlib.sha256(png.bytes).hexdigest() == digest, key


def test_styled_picture_shows_what_the_cells_hold():
    a = round((14 * 7 + 5) / 7 * 256) / 256 * 7  # column A's width in pixels
    img = check_png(workbook(styled).render_png(0, range="A1:E10")).convert("RGB")
    # The header fill of row 2, between its borders.
    assert img.getpixel((int(a + COL / 2), 30)) == (0xDD, 0xEB, 0xF7)
    # The default picture keeps the frozen panes: their separators, two pixels wide in grey, over
    # the cells. A range asked for is drawn whole, without them.
    frozen = check_png(workbook(styled_frozen).render_png(0)).convert("RGB")
    ranged = workbook(styled_frozen).render_png(0, range="A1:E10").bytes
    assert ranged == workbook(styled).render_png(0, range="A1:E10").bytes
    for x in (int(a) - 1, int(a)):
        assert frozen.getpixel((x, 150)) == (0x8A, 0x8A, 0x8A)
    # Row 1 is taller for its 14-point text: the horizontal one lies below 40.
    assert any(frozen.getpixel((150, y)) == (0x8A, 0x8A, 0x8A) for y in range(41, 48))


@pytest.mark.parametrize("rng,scale,size", [
    ("A1:H30", 1.0, (math.ceil(8 * COL), 600)),
    ("B2:A1", 1.0, (math.ceil(2 * COL), 40)),
    ("C3", 2.0, (math.ceil(2 * COL), 40)),
    (None, 1.0, (math.ceil(26 * COL), 1000)),
    (None, 2.0, (math.ceil(52 * COL), 2000)),
    ("A1:Z100", 0.5, (math.ceil(13 * COL), 1000)),
])
def test_picture_size_follows_the_viewport(rng, scale, size):
    png = workbook().render_png("Sheet", range=rng, scale=scale)
    assert (png.width, png.height) == size
    check_png(png)


def test_maxima_crop_without_shrinking():
    wb = workbook()
    png = wb.render_png(0, range="A1:H30", max_width=100, max_height=50)
    assert (png.width, png.height) == (100, 50)
    png = wb.render_png(0, range="A1:H30", scale=2, max_width=101)
    assert (png.width, png.height) == (101, 1200)


def test_corpus_pictures_decode_and_repeat():
    names = sorted(p.name for p in CORPUS.glob("chart_*.xlsx"))[::6] + ["merge_range03.xlsx", "hyperlink14.xlsx",
                                                                         "autofit09.xlsx", "format25.xlsx"]
    for name in names:
        wb = qx.Workbook.open_path(CORPUS / name)
        png = wb.render_png(0)
        check_png(png)
        assert wb.render_png(0).bytes == png.bytes, name


def test_an_edit_shows_in_the_next_picture():
    wb = qx.Workbook.open_path(CORPUS / "chart_area01.xlsx")
    before = wb.render_png(0).bytes
    wb.set(0, "A1", "40")
    after = wb.render_png(0).bytes
    assert after != before
    wb.undo()
    assert wb.render_png(0).bytes == before


def test_renders_on_two_threads_share_one_face():
    wb = qx.Workbook.open_path(CORPUS / "chart_scatter02.xlsx")
    expected = wb.render_png(0).bytes
    results = []
    threads = [threading.Thread(target=lambda: results.append(wb.render_png(0).bytes)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


BAD = [
    (dict(scale=0), qx.RenderError, "scale must be a positive number, got 0"),
    (dict(scale=-1), qx.RenderError, "scale must be a positive number, got -1"),
    (dict(scale=float("nan")), qx.RenderError, "scale must be a positive number, got NaN"),
    (dict(scale=float("inf")), qx.RenderError, "scale must be a positive number, got inf"),
    # Checked before narrowing to a float: the message shows the scale as given.
    (dict(scale=1e39), qx.RenderError, "scale must be a positive number, got 1" + "0" * 39),
    (dict(scale=1e-46), qx.RenderError, "scale must be a positive number, got 0." + "0" * 45 + "1"),
    (dict(scale="big"), TypeError, None),
    (dict(range="A1:XFE1"), qx.RangeError, 'invalid range "A1:XFE1"'),
    (dict(range="nonsense"), qx.RangeError, 'invalid range "nonsense"'),
    (dict(range=5), TypeError, None),
    (dict(max_width=0), qx.RangeError, "viewport must have finite positive dimensions"),
    (dict(max_height=0), qx.RangeError, "viewport must have finite positive dimensions"),
    (dict(max_width=-1), OverflowError, None),
    (dict(max_width=2**32), OverflowError, "out of range integral type conversion attempted"),
    (dict(range="A1:GR2000", scale=0.1), qx.RangeError, "exceeds the 250000-cell display-list cap"),
    (dict(range="A1:EE100", scale=2), qx.RenderError, "exceeds the 16384px per-side cap"),
    (dict(range="A1:CD200", scale=1), qx.RenderError, "-pixel allocation cap"),
    (dict(range="A1:A2", scale=1e30), qx.RenderError, "px per-side cap"),
]


@pytest.mark.parametrize("kwargs,exc,text", BAD, ids=[repr(b[0]) for b in BAD])
def test_bad_input(kwargs, exc, text):
    wb = workbook()
    version = wb.version()
    with pytest.raises(exc) as e:
        wb.render_png(0, **kwargs)
    if text:
        assert text in str(e.value)
    assert wb.version() == version


def test_bad_sheets():
    wb = workbook()
    with pytest.raises(IndexError):
        wb.render_png(3)
    with pytest.raises(KeyError):
        wb.render_png("nope")


def test_an_undrawable_chart_is_a_placeholder_and_the_rest_renders():
    wb = qx.Workbook.open_path(CORPUS / "chart_combined05.xlsx")  # bars and a line on two pairs of axes
    img = check_png(wb.render_png(0)).convert("RGB")
    colours = {c for _, c in img.getcolors(1 << 20)}
    assert (0xF2, 0xF2, 0xF2) in colours  # the placeholder's grey
    assert (0, 0, 0) in colours or any(max(c) < 80 for c in colours)  # cell texts still drawn


def test_a_chart_shows_the_cells_as_they_are_now():
    wb = qx.Workbook.open_path(CORPUS / "chart_bar01.xlsx")  # data in A1:C5, the chart from E9 on
    chart = dict(range="E9:L30")
    before = wb.render_png(0, **chart).bytes
    wb.set(0, "B5", "1")
    after = wb.render_png(0, **chart).bytes
    assert after != before
    wb.set(0, "B5", "10")  # the value the file's cache holds
    assert wb.render_png(0, **chart).bytes == before
