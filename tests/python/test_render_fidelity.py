"""Pictures a user can trust: small workbooks written for the purpose, each showing one thing
spreadsheet applications (and LibreOffice, whose PNG export of these files was looked at beside
ours) draw a certain way, checked by reading the pixels of the render: numbers too wide for their
cells, groups of a chart on shared and on second axes, a date axis, bar order, colours without
varyColors, a sheet that hides rows by default, and bold text."""

import datetime
import io
import json
import zipfile

import pytest
from PIL import Image

import _qx_layout_testing as layout
import _quorvane_xlsx as qx
from xlsx_fixture import build

# The first four colours of the series palette, told apart from anti-aliased edges and text.
def BLUE(p):
    return p[2] - p[0] > 80


def ORANGE(p):
    return p[0] - p[2] > 60 and p[0] - p[1] > 30


def GREY(p):
    return all(abs(c - 0xA5) <= 6 for c in p)


def GOLD(p):
    return p[0] > 200 and p[1] > 150 and p[2] < 80


SIX = 6  # characters, a narrow column
COL = 64.01171875  # a default column's pixels


def picture(data, **kwargs):
    png = qx.Workbook.open(data).render_png(0, **kwargs)
    return Image.open(io.BytesIO(png.bytes)).convert("RGB")


def where(img, colour, box=None):
    """The pixels of that colour, as (x, y) pairs."""
    x0, y0, x1, y1 = (int(v) for v in box or (0, 0, *img.size))
    px = img.load()
    return [(x, y) for y in range(y0, y1) for x in range(x0, x1) if colour(px[x, y])]


def rows_of(img, colour, box, least=10):
    """The rows holding at least `least` pixels of the colour inside the box: bars, not text."""
    counts = {}
    for _, y in where(img, colour, box):
        counts[y] = counts.get(y, 0) + 1
    return sorted(y for y, n in counts.items() if n >= least)


def runs(ys):
    out, start = [], ys[0]
    for a, b in zip(ys, ys[1:] + [None]):
        if b != a + 1:
            out.append((start, a))
            start = b
    return out


def chart_ops(data):
    return json.loads(layout.layout_workbook(data, 0, 0))["charts"][0]["ops"]


def texts(ops):
    return [op for op in ops if op["op"] == "text"]


# Numbers wider than their cells: each alone in a narrow A1, beside the same place holding the
# text it must show, right-aligned as numbers are.
GENERAL = [  # value, what General shows in six characters (LibreOffice shows the same)
    (4.31001341601234, "4.31"),
    (126941.6, "126942"),
    (123456789012345, "1.2E+14"),
    (0.000123456789, "0.0001"),
    (-9.99999999, "-10"),
    (12345678, "1.2E+07"),
    (12.5, "12.5"),
]


def narrow_cell(content, num_format=None):
    def fill(wb):
        ws = wb.add_worksheet()
        ws.set_column("A:A", SIX)
        if isinstance(content, str):
            ws.write_string(0, 0, content, wb.add_format({"align": "right"}))
        else:
            ws.write_number(0, 0, content, wb.add_format({"num_format": num_format}) if num_format else None)
    return picture(build(fill), range="A1")


def inked(img):
    """The columns inside the cell (gridlines left out) that hold ink."""
    px = img.load()
    return [x for x in range(1, img.width - 1) if any(sum(px[x, y]) < 600 for y in range(1, img.height - 1))]


@pytest.mark.parametrize("value,shown", GENERAL)
def test_a_general_number_too_wide_shows_fewer_digits(value, shown):
    img = narrow_cell(value)
    assert img.tobytes() == narrow_cell(shown).tobytes()
    ink = inked(img)
    assert ink and ink[0] >= 2 and ink[-1] <= img.width - 3  # never cut at the cell's edges


def test_another_number_too_wide_fills_its_cell_with_hashes():
    img = narrow_cell(126941.6, '#,##0.00 "EUR"')
    assert [k for k in range(1, 12) if narrow_cell("#" * k).tobytes() == img.tobytes()] != []
    ink = inked(img)
    assert ink[-1] - ink[0] > 0.6 * img.width
    assert narrow_cell(1.5, "0.0").tobytes() == narrow_cell("1.5").tobytes()


def combo(wb, second_axis=False):
    ws = wb.add_worksheet()
    ws.write_column("A1", ["a", "b", "c"])
    ws.write_column("B1", [10, 20, 40])
    ws.write_column("C1", [1, 2, 3] if second_axis else [20, 20, 20])
    columns = wb.add_chart({"type": "column"})
    columns.add_series({"values": "=Sheet1!$B$1:$B$3", "categories": "=Sheet1!$A$1:$A$3"})
    line = wb.add_chart({"type": "line"})
    line.add_series({"values": "=Sheet1!$C$1:$C$3", "categories": "=Sheet1!$A$1:$A$3", "y2_axis": second_axis,
                     "marker": {"type": "none"}})
    columns.combine(line)
    ws.insert_chart("E2", columns)


def column_tops(img):
    """Each blue column's x span and top y, left to right (the legend's swatch, above the plot's
    bottom, does not count)."""
    blue = where(img, BLUE)
    bottom = max(y for _, y in blue)
    spans = runs(sorted({x for x, y in blue if y == bottom}))
    return [(x0, x1, min(y for x, y in blue if x0 <= x <= x1)) for x0, x1 in spans]


def line_at(img, x):
    """The mean row of the orange line at column x."""
    ys = [y for _, y in where(img, ORANGE, (x, 0, x + 1, img.height))]
    return sum(ys) / len(ys)


def test_groups_on_one_pair_of_axes_share_one_scale():
    data = build(combo)
    img = picture(data)
    tops = column_tops(img)
    assert len(tops) == 3
    x0, x1, top = tops[1]  # the column of 20
    assert abs(line_at(img, (x0 + x1) // 2) - top) <= 2  # the line of 20 runs along its top
    # One set of value labels, each once, left of the plot; the line continues the colours.
    ops = chart_ops(data)
    plot_left = min(op["x1"] for op in ops if op["op"] == "line" and op["color"] == "#666666")
    ticks = [t["text"] for t in texts(ops) if t["x"] + t["maxWidth"] <= plot_left + 0.5]
    assert ticks == ["50", "40", "30", "20", "10", "0"]


def test_a_group_on_a_second_value_axis_has_its_own_scale_at_the_right():
    data = build(lambda wb: combo(wb, True))
    img = picture(data)
    assert len(where(img, lambda p: p == (0xF2, 0xF2, 0xF2))) < 100  # drawn, not a placeholder
    tops = column_tops(img)
    x0, x1, top = tops[2]  # 40 of 50 on the left axis
    assert line_at(img, (x0 + x1) // 2) < top - 5  # 3 of 3.5 on the right one stands higher
    ops = chart_ops(data)
    plot_right = max(op["x2"] for op in ops if op["op"] == "line" and op["color"] == "#666666")
    right = [t["text"] for t in texts(ops) if t["x"] >= plot_right and not t["text"].startswith("Series")]
    assert right == ["3.5", "3", "2.5", "2", "1.5", "1", "0.5", "0"]


def dates(wb):
    ws = wb.add_worksheet()
    day = wb.add_format({"num_format": "dd/mm/yyyy"})
    ws.set_column("A:A", 12)
    for i, v in enumerate([100, 100, 3, 5, 4, 8, 6, 7, 100, 100]):
        ws.write_datetime(i, 0, datetime.datetime(2013, 1, 1 + i), day)
        ws.write_number(i, 1, v)
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Sheet1!$B$1:$B$10", "categories": "=Sheet1!$A$1:$A$10", "marker": {"type": "none"}})
    chart.set_x_axis({"date_axis": True, "min": datetime.date(2013, 1, 3), "max": datetime.date(2013, 1, 8),
                      "num_format": "dd/mm/yyyy", "major_unit": 1, "major_unit_type": "days"})
    ws.insert_chart("D2", chart)


def test_a_date_axis_labels_dates_between_its_bounds():
    data = build(dates)
    ops = chart_ops(data)  # in the chart's frame, which sits at D2
    first = datetime.date(2013, 1, 3)
    shown = [(first + datetime.timedelta(days=k)).strftime("%d/%m/%Y") for k in range(6)]
    assert [t["text"] for t in texts(ops) if "/" in t["text"]] == shown
    # Only the points between the bounds are drawn, on a scale the hundreds outside do not
    # stretch: the line runs from 8 down to 3 of the 9 the axis goes up to.
    top_tick = max(int(t["text"]) for t in texts(ops) if t["text"].isdigit())
    assert top_tick == 9
    img = picture(data)
    # The axis lines, grey and a pixel wide: the rows and columns they darken across the plot.
    def dark_grey(p):
        return max(p) - min(p) <= 4 and p[0] < 200

    grey = where(img, dark_grey)
    axis_rows = rows_of(img, dark_grey, (0, 0, *img.size), 250)
    bottom = sum(axis_rows) / len(axis_rows)
    columns = {}
    for x, _ in grey:
        columns[x] = columns.get(x, 0) + 1
    left = min(x for x, n in columns.items() if n >= 150)
    top = min(y for x, y in grey if x == left)
    line = [y for x, y in where(img, BLUE) if x < left + 380]

    def at(v):
        return bottom - v / top_tick * (bottom - top)

    assert abs(min(line) - at(8)) <= 3 and abs(max(line) - at(3)) <= 3


def bars(wb):
    ws = wb.add_worksheet()
    ws.write_column("A1", ["x", "y"])
    for c, values in enumerate(([1, 2], [3, 4], [5, 6]), 1):
        ws.write_column(0, c, values)
    chart = wb.add_chart({"type": "bar"})
    for c in "BCD":
        chart.add_series({"values": f"=Sheet1!${c}$1:${c}$2", "categories": "=Sheet1!$A$1:$A$2"})
    ws.insert_chart("F2", chart)


def test_horizontal_bars_stack_their_series_from_the_axis_up():
    img = picture(build(bars))
    plot = (5 * COL, 0, 5 * COL + 400, img.height)  # the chart at F2, left of its legend
    blue, orange, grey = (sorted(runs(rows_of(img, c, plot)), key=lambda r: -r[0]) for c in (BLUE, ORANGE, GREY))
    assert len(blue) == len(orange) == len(grey) == 2
    for k in range(2):  # in each category the first series lowest, nearest the axis origin
        assert blue[k][0] > orange[k][0] > grey[k][0]
    # The first category is the lower one: its blue bar (1) is shorter than the other's (2).
    length = {k: len(where(img, BLUE, (plot[0], blue[k][0], plot[2], blue[k][0] + 1))) for k in range(2)}
    assert length[0] < length[1]


def single_series(wb):
    ws = wb.add_worksheet()
    ws.write_column("A1", ["a", "b", "c", "d"])
    ws.write_column("B1", [3, 5, 2, 4])
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Sheet1!$B$1:$B$4", "categories": "=Sheet1!$A$1:$A$4"})
    ws.insert_chart("D2", chart)


def test_a_chart_without_vary_colors_keeps_one_colour():
    data = build(single_series)
    assert b"varyColors" not in zipfile.ZipFile(io.BytesIO(data)).read("xl/charts/chart1.xml")
    img = picture(data)
    plot = (3 * COL, 0, img.width, img.height)
    assert rows_of(img, BLUE, plot)
    for other in (ORANGE, GREY, GOLD):
        assert not rows_of(img, other, plot, least=3)
    ops = chart_ops(data)
    assert [t["text"] for t in texts(ops) if t["text"].startswith("Series")] == ["Series 1"]


def hidden_rows(wb):
    ws = wb.add_worksheet()
    ws.set_default_row(hide_unused_rows=True)
    for r in range(4):
        ws.write_row(r, 0, [f"row {r + 1}", r * 10])


def test_a_sheet_hiding_rows_by_default_shows_the_rows_it_records():
    data = build(hidden_rows)
    wb = qx.Workbook.open(data)
    png = wb.render_png(0)
    row = png.height / 4
    assert row > 15
    img = Image.open(io.BytesIO(png.bytes)).convert("RGB")
    for r in range(4):
        assert img.crop((2, int(row * r) + 2, 60, int(row * (r + 1)) - 2)).getextrema() != ((255, 255),) * 3
    doc = json.loads(wb.export_structured_json("{}"))["content"]
    cells = [c for s in doc["sheets"] for c in s.get("cells", [])]
    assert len(cells) == 8
    markdown = json.loads(wb.export_markdown_json("{}", "{}"))["content"]["markdown"]
    for r in range(4):
        assert f"row {r + 1}" in markdown
    assert wb.render_png(0, range="A1:B4").height == png.height


def emphasis(wb):
    ws = wb.add_worksheet()
    ws.set_column("A:A", 30)
    ws.write(0, 0, "Bold text Ag", wb.add_format({"bold": True}))
    ws.write(1, 0, "Bold text Ag")


@pytest.mark.parametrize("scale", [0.5, 1, 2])
def test_bold_is_visibly_bold_without_widening_the_text(scale):
    img = picture(build(emphasis), range="A1:A2", scale=scale).convert("L")
    h = img.height // 2

    def ink(top):
        px = img.load()
        cols = [(x, sum(255 - px[x, y] for y in range(top + 2, top + h - 2))) for x in range(2, img.width - 2)]
        inked = [x for x, v in cols if v > 0]
        return sum(v for _, v in cols), inked[0], inked[-1]

    bold, regular = ink(0), ink(h)
    assert bold[0] / regular[0] >= 1.5
    slack = max(1.5 * scale, 1)
    assert bold[2] - regular[2] <= slack and regular[1] - bold[1] <= slack
