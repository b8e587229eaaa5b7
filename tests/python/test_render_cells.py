"""Pictures of cells that state no false fact about the workbook: small workbooks written for the
purpose (LibreOffice's picture of each was looked at beside ours), checked by reading the pixels
of the render. Hidden rows and columns show nothing, a range asked for is drawn whole under
frozen panes, wrapped, shrunk and rotated texts stay in their cells, text does not spill over
cells that hold something, and gridlines stop at merges and fills; then every workbook of the
corpora renders or refuses with the module's own error."""

import io
import pathlib
import zipfile

import pytest
from PIL import Image

import _quorvane_xlsx as qx
from xlsx_fixture import build, with_part

COL = 64.01171875  # a default column's pixels
ROW = 20  # a default row's pixels
REPO = pathlib.Path(__file__).resolve().parents[2]
SHARED = next((p / "shared" / "corpus" for p in REPO.parents if (p / "shared" / "corpus").is_dir()),
              REPO.parent / "shared" / "corpus")


def picture(data, **kwargs):
    png = qx.Workbook.open(data).render_png(0, **kwargs)
    return Image.open(io.BytesIO(png.bytes)).convert("RGB")


def ink(img, box):
    """The dark pixels (text, not gridlines) inside the box, as (x, y) pairs."""
    x0, y0, x1, y1 = (int(round(v)) for v in box)
    px = img.load()
    return [(x, y) for y in range(max(y0, 0), min(y1, img.height)) for x in range(max(x0, 0), min(x1, img.width))
            if sum(px[x, y]) < 450]


def cell_box(col, row, cols=1, rows=1):
    """The pixels of a cell (0-based) on a sheet of default sizes, its gridlines left out."""
    return (col * COL + 2, row * ROW + 2, (col + cols) * COL - 2, (row + rows) * ROW - 2)


def sheet(fill, **options):
    """A workbook of one sheet that `fill` fills, its rows ROW pixels high unless sized: without the
    default height XlsxWriter declares, which makes the rows holding cells a little lower."""
    def make(wb):
        ws = wb.add_worksheet()
        fill(wb, ws, **options)
    return with_part(build(make), "xl/worksheets/sheet1.xml", lambda b: b.replace(b' defaultRowHeight="15"', b""))


# Hidden rows and columns: the picture is the one of the same sheet without what they hold.
def hidden_content(wb, ws, secret):
    ws.write("A1", "shown")
    ws.set_column("B:B", None, None, {"hidden": True})
    for r in range(6):  # heights of their own: the cells do not size the rows
        ws.set_row(r, 15, None, {"hidden": r == 3})
    if secret:
        boxed = wb.add_format({"border": 2, "bg_color": "#FF0000"})
        ws.write("B2", "SECRET-SALARY", boxed)
        ws.write("B3", 123456, boxed)
        ws.write("C4", "SECRET-ROW", boxed)
        ws.write("A4", "also hidden", wb.add_format({"align": "right"}))


def test_hidden_rows_and_columns_show_nothing_of_their_cells():
    shown = picture(sheet(hidden_content, secret=True), range="A1:E6")
    assert shown.tobytes() == picture(sheet(hidden_content, secret=False), range="A1:E6").tobytes()


@pytest.mark.parametrize("taken,spills", [(False, True), (True, False)])
def test_text_runs_over_a_hidden_column_only_when_its_cell_is_empty(taken, spills):
    def fill(wb, ws):
        ws.set_column("B:B", None, None, {"hidden": True})
        ws.write("A1", "a text long enough to reach well into C and D")
        if taken:
            ws.write("B1", "x")
    img = picture(sheet(fill), range="A1:D2")
    # Column B takes no pixels: C starts where B would.
    assert bool(ink(img, cell_box(1, 0))) == spills


# Frozen panes decide what a default picture shows; a range asked for is drawn whole.
def frozen_rows(wb, ws, frozen):
    for r in range(60):
        ws.write_row(r, 0, [f"r{r + 1}c{c + 1}" for c in range(6)])
    if frozen:
        ws.freeze_panes("B2")


@pytest.mark.parametrize("rng", ["A40:E50", "C40:E50", "A40:E40", "B2:C3"])
def test_a_range_under_frozen_panes_is_drawn_whole(rng):
    frozen = picture(sheet(frozen_rows, frozen=True), range=rng)
    plain = picture(sheet(frozen_rows, frozen=False), range=rng)
    assert frozen.tobytes() == plain.tobytes()


def test_a_default_picture_keeps_the_frozen_panes():
    wb = qx.Workbook.open(sheet(frozen_rows, frozen=True))
    img = Image.open(io.BytesIO(wb.render_png(0).bytes)).convert("RGB")
    separator = [x for x in range(img.width) if img.getpixel((x, ROW)) == (0x8A, 0x8A, 0x8A)]
    assert len(separator) > img.width // 2


# Wrapped, shrunk and rotated texts.
TITLE = "Expatriate Programme APPLICATION FORM for the year ahead"


def title(wb, ws, wrap):
    ws.merge_range("A1:C1", TITLE, wb.add_format({"text_wrap": wrap, "align": "center", "valign": "top"}))
    ws.set_row(0, 60)


def line_runs(points):
    ys = sorted({y for _, y in points})
    return sum(1 for a, b in zip([None] + ys, ys) if a is None or b != a + 1)


def test_a_wrapped_title_shows_every_word_on_lines_inside_its_merge():
    img = picture(sheet(title, wrap=True), range="A1:D2")
    merge = (0, 0, 3 * COL, 80)
    inked = ink(img, merge)
    assert line_runs(inked) >= 2
    xs = [x for x, _ in inked]
    assert min(xs) >= 3 and max(xs) <= 3 * COL - 3  # no line cut at the merge's edges
    # One line, as without wrapping, runs off both ends of the merge.
    one = ink(picture(sheet(title, wrap=False), range="A1:D2"), merge)
    assert line_runs(one) == 1 and min(x for x, _ in one) <= 2


def test_wrapped_lines_past_the_cell_are_cut_at_its_bottom_and_grow_no_row():
    def fill(wb, ws):
        ws.write("A1", "many words that wrap onto more lines than one row can hold", wb.add_format({"text_wrap": True}))
    wb = qx.Workbook.open(sheet(fill))
    png = wb.render_png(0, range="A1:A2")
    assert png.height == 2 * ROW
    img = Image.open(io.BytesIO(png.bytes)).convert("RGB")
    assert ink(img, cell_box(0, 0)) and not ink(img, cell_box(0, 1))
    assert not ink(img, cell_box(1, 0))


def test_shrink_to_fit_draws_the_whole_text_smaller_inside_its_cell():
    def fill(wb, ws, shrink):
        ws.write("A1", "shrink this text to fit", wb.add_format({"shrink": shrink, "align": "center"}))
    small = ink(picture(sheet(fill, shrink=True), range="A1:B1"), (0, 0, 2 * COL, ROW))
    xs = [x for x, _ in small]
    assert min(xs) >= 2 and max(xs) <= COL - 2
    wide = ink(picture(sheet(fill, shrink=False), range="A1:B1"), (0, 0, 2 * COL, ROW))
    assert len(small) < len(wide)


@pytest.mark.parametrize("rotation", [90, -90, 45, 270])  # 270: xlsxwriter's stacked text
def test_rotated_text_stays_in_its_cell(rotation):
    def fill(wb, ws):
        ws.write("A1", "rotated text", wb.add_format({"rotation": rotation}))
        ws.set_row(0, 60)
    img = picture(sheet(fill), range="A1:C1")
    assert ink(img, (0, 0, COL, 80))
    assert not ink(img, (COL + 1, 0, 3 * COL, 80))


def test_stacked_text_has_a_letter_a_line():
    def fill(wb, ws):
        ws.write("A1", "stack", wb.add_format({"rotation": 270, "align": "center"}))
        ws.set_row(0, 110)
    inked = ink(picture(sheet(fill), range="A1"), (0, 0, COL, 147))
    assert line_runs(inked) == 5
    xs = [x for x, _ in inked]
    assert max(xs) - min(xs) < 12  # one letter wide


# Cells that hold something take the room a text would run into.
@pytest.mark.parametrize("neighbour,spills", [("empty", True), ("formula", False), ("hidden value", False),
                                              ("styled blank", True)])
def test_text_runs_only_over_cells_holding_nothing(neighbour, spills):
    def fill(wb, ws):
        ws.write("A1", "a text long enough to run on")
        if neighbour == "formula":
            ws.write_formula("B1", '=""', None, "")
        elif neighbour == "hidden value":
            ws.write("B1", 5, wb.add_format({"num_format": ";;;"}))
        elif neighbour == "styled blank":
            ws.write_blank("B1", None, wb.add_format({"bold": True}))
    img = picture(sheet(fill), range="A1:C1")
    assert bool(ink(img, cell_box(1, 0))) == spills


# Gridlines.
def grey(p):
    return max(p) - min(p) <= 12 and 150 <= p[0] <= 235


def test_gridlines_stop_at_merges_and_filled_cells():
    def fill(wb, ws):
        ws.merge_range("B2:C3", "", wb.add_format({}))
        ws.write_blank("B5", None, wb.add_format({"bg_color": "#FFFF00"}))
    img = picture(sheet(fill), range="A1:D6")
    px = img.load()
    # Inside the merge: no line between its columns or its rows.
    x0, y0, x1, y1 = int(COL) + 2, ROW + 2, int(3 * COL) - 2, 3 * ROW - 2
    assert not [1 for y in range(y0, y1) for x in range(x0, x1) if grey(px[x, y])]
    # The filled cell, up to its edges, is its fill only.
    x0, y0, x1, y1 = int(COL) + 1, 4 * ROW + 1, int(2 * COL), 5 * ROW
    assert all(px[x, y][2] < 40 for y in range(y0, y1) for x in range(x0, x1))
    # Elsewhere the grid is there: the line between A and B in row 1.
    assert grey(px[int(COL), ROW // 2]) or grey(px[int(COL) + 1, ROW // 2])


def test_a_sheet_without_gridlines_shows_none():
    def fill(wb, ws, hide):
        ws.write("B2", "text")
        if hide:
            ws.hide_gridlines(2)
    data = sheet(fill, hide=True)
    assert b'showGridLines="0"' in zipfile.ZipFile(io.BytesIO(data)).read("xl/worksheets/sheet1.xml")
    # Rows 3 and 4 hold no text: whatever is not white there is a gridline.
    strip = (0, 2 * ROW + 5, int(4 * COL), 4 * ROW)
    assert picture(data, range="A1:D4").crop(strip).getextrema() == ((255, 255),) * 3
    assert picture(sheet(fill, hide=False), range="A1:D4").crop(strip).getextrema() != ((255, 255),) * 3


# Every workbook of the corpora that opens renders its default picture, or refuses with one of
# the module's errors. A sample of each, so that the pass stays within seconds.
def corpus_files():
    out = []
    for folder, step in (("excel", 3), ("poi", 2)):
        files = sorted((SHARED / folder).glob("*.xls[xm]")) if (SHARED / folder).is_dir() else []
        out += files[::step]
    return out


def test_corpus_default_pictures_render_or_refuse():
    files = corpus_files()
    if not files:
        pytest.skip("no corpus")
    drawn = 0
    for path in files:
        try:
            wb = qx.Workbook.open_path(path)
        except qx.XlsxError:
            continue
        for s in range(wb.sheet_count):
            try:
                png = wb.render_png(s)
            except qx.XlsxError:
                continue
            assert png.bytes[:8] == b"\x89PNG\r\n\x1a\n", path.name
            drawn += 1
    assert drawn > len(files) // 2
