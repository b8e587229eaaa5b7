"""Chart pictures that state no false fact: small workbooks written by XlsxWriter (some edited to
hold what other writers write), checked by the operations chart layout gives or by the pixels of
the render, with LibreOffice's PNG export of the same files as the oracle where it shows the
application's behaviour: missing points, negative slices, titles, charts found by part names in
another case, charts without cached values, stacked and logarithmic charts, 3-D charts drawn flat,
the charts that still cannot be drawn and the operation budget, category labels too long for their
slots, and axes; and every chart of the corpora drawn or named a placeholder."""

import io
import json
import pathlib
import re
import zipfile

import pytest
from PIL import Image

import _qx_layout_testing as layout
import _quorvane_xlsx as qx
from xlsx_fixture import build, with_part

REPO = pathlib.Path(__file__).resolve().parents[2]
POI = next((p / "shared" / "corpus" / "poi" for p in REPO.parents if (p / "shared" / "corpus" / "poi").is_dir()),
           REPO.parent / "shared" / "corpus" / "poi")
CHART = "xl/charts/chart1.xml"
SERIES_BLUE = "#4472C4"
PLACEHOLDER = (0xF2, 0xF2, 0xF2)


def ops_of(data):
    return json.loads(layout.layout_workbook(data, 0, 0))["charts"][0]["ops"]


def texts(ops):
    return [op["text"] for op in ops if op["op"] == "text"]


def render(data, **kwargs):
    return qx.Workbook.open(data).render_png(0, **kwargs)


def image(png):
    return Image.open(io.BytesIO(png.bytes)).convert("RGB")


def count(img, test):
    return sum(n for n, p in img.getcolors(1 << 22) if test(p))


def blue(p):
    return p[2] - p[0] > 80


def edit_chart(data, edit):
    return with_part(data, CHART, lambda b: edit(b.decode()).encode())


def sheet(wb, values, categories=None):
    ws = wb.add_worksheet()
    columns = values if isinstance(values[0], list) else [values]
    ws.write_column("A1", categories or [chr(ord("a") + i) for i in range(len(columns[0]))])
    for j, column in enumerate(columns):
        ws.write_column(0, 1 + j, column)
    return ws


def chart(wb, ws, kind, n_series, points, subtype=None, **series):
    c = wb.add_chart({"type": kind, **({"subtype": subtype} if subtype else {})})
    for j in range(n_series):
        col = chr(ord("B") + j)
        c.add_series({"values": f"=Sheet1!${col}$1:${col}${points}", "categories": f"=Sheet1!$A$1:$A${points}",
                      **series})
    ws.insert_chart("E2", c)
    return c


def series_lines(ops, colour=SERIES_BLUE):
    return [op for op in ops if op["op"] == "line" and op["color"] == colour]


# Missing points: a gap breaks the line, span joins its neighbours, zero drops to the axis.
def blanks_book(mode, kind="line"):
    def fill(wb):
        ws = sheet(wb, [1, None, 3, 4])
        c = chart(wb, ws, kind, 1, 4, marker={"type": "none"})
        if mode:
            c.show_blanks_as(mode)
    return build(fill)


def lowest_point_y(ops):
    return max(max(op["y1"], op["y2"]) for op in series_lines(ops))


@pytest.mark.parametrize("mode, segments", [("gap", 1), ("span", 2), ("zero", 3)])
def test_missing_points_follow_the_chart_setting(mode, segments):
    ops = ops_of(blanks_book(mode))
    lines = series_lines(ops)
    assert len(lines) == segments
    if mode == "span":  # a joins c over b
        assert any(op["x2"] - op["x1"] > 1.5 * (lines[-1]["x2"] - lines[-1]["x1"]) for op in lines)
    if mode == "zero":
        zero_line = max(op["y1"] for op in ops if op["op"] == "line" and op["color"] == "#666666")
        assert abs(lowest_point_y(ops) - zero_line) < 1


def test_a_file_without_the_setting_leaves_gaps():
    data = edit_chart(blanks_book("span"), lambda x: re.sub(r"<c:dispBlanksAs[^>]*/>", "", x))
    assert ops_of(data) == ops_of(blanks_book("gap"))


def test_an_area_drops_to_the_axis_unless_it_spans_the_missing_point():
    # An area has no gap: LibreOffice and the application draw it down to the axis there.
    gap, zero, span = (ops_of(blanks_book(mode, "area")) for mode in ("gap", "zero", "span"))
    assert gap == zero
    tops = [op for op in span if op["op"] == "line" and op["color"] == SERIES_BLUE]
    assert len(tops) == 2 and len([op for op in gap if op["op"] == "line" and op["color"] == SERIES_BLUE]) == 3


# Pies with negative values: slices and percentages of the absolute values.
def test_a_negative_slice_takes_its_size_and_its_share():
    def fill(wb):
        ws = sheet(wb, [-30, 50, 35])
        chart(wb, ws, "pie", 1, 3, data_labels={"percentage": True})
    ops = ops_of(build(fill))
    assert sum(op["op"] == "path" for op in ops) == 3
    assert [t for t in texts(ops) if t.endswith("%")] == ["26.1%", "43.5%", "30.4%"]  # LibreOffice: 26%, 43%, 30%


# Titles: only the chart's own, the single series' name when none is written, none when deleted.
def titled(n_series, *, title=None, deleted=False, axis_title=None, name="Revenue"):
    def fill(wb):
        ws = sheet(wb, [[1, 2, 3], [3, 2, 1]])
        ws.write("B5", name)
        c = wb.add_chart({"type": "column"})
        for j in range(n_series):
            col = "BC"[j]
            c.add_series({"values": f"=Sheet1!${col}$1:${col}$3", "name": "=Sheet1!$B$5" if j == 0 else "Other"})
        if title:
            c.set_title({"name": title})
        if deleted:
            c.set_title({"none": True})
        if axis_title:
            c.set_y_axis({"name": axis_title})
        ws.insert_chart("E2", c)
    return build(fill)


@pytest.mark.parametrize("book, shown, absent", [
    (lambda: titled(2, axis_title="Euros"), [], ["Euros"]),  # the axis title is not the chart's
    (lambda: titled(1), ["Revenue"], []),
    (lambda: titled(1, deleted=True), [], ["Revenue"]),
    (lambda: titled(2, title="Sales", axis_title="Euros"), ["Sales"], []),
])
def test_a_chart_shows_only_the_title_it_has(book, shown, absent):
    ops = [op for op in ops_of(book()) if op["op"] == "text"]
    smallest = min(op["size"] for op in ops)
    assert [op["text"] for op in ops if op["size"] > 1.2 * smallest] == shown  # a title's text is larger
    for t in absent:
        assert t not in [op["text"] for op in ops if op["size"] > 1.2 * smallest]


# Part names differ from the relationships' names only in case.
def test_charts_are_found_whatever_case_the_part_names_use():
    png = qx.Workbook.open_path(POI / "123233_charts.xlsx").render_png(0)
    assert png.placeholders == ()
    assert count(image(png), blue) > 500


def test_a_part_spelt_in_another_case_is_read_and_saved_as_spelt():
    def fill(wb):
        ws = sheet(wb, [1, 2, 3])
        chart(wb, ws, "column", 1, 3)
    data = build(fill)

    def renamed(src):
        out = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(src)) as a, zipfile.ZipFile(out, "w") as b:
            for info in a.infolist():
                name = info.filename.replace("drawings/drawing1.xml", "drawings/Drawing1.xml")
                name = name.replace("charts/chart1.xml", "charts/CHART1.xml")
                b.writestr(name, a.read(info))
        return out.getvalue()
    odd = renamed(data)
    wb = qx.Workbook.open(odd)
    assert wb.render_png(0).bytes == render(data).bytes
    saved = zipfile.ZipFile(io.BytesIO(wb.save())).namelist()
    assert "xl/charts/CHART1.xml" in saved and "xl/drawings/Drawing1.xml" in saved


# A chart whose references carry no cached values is drawn from the cells they name.
def test_a_chart_without_caches_is_drawn_from_its_cells():
    def fill(wb):
        ws = sheet(wb, [[10, 20, 40], [5, 5, 5]])
        ws.write("B5", "Sales")
        c = wb.add_chart({"type": "column"})
        c.add_series({"values": "=Sheet1!$B$1:$B$3", "categories": "=Sheet1!$A$1:$A$3", "name": "=Sheet1!$B$5"})
        c.add_series({"values": "=Sheet1!$C$1:$C$3", "categories": "=Sheet1!$A$1:$A$3", "name": "=Sheet1!$C$5"})
        ws.insert_chart("E2", c)
    data = build(fill)
    bare = edit_chart(data, lambda x: re.sub(r"<c:(numCache|strCache)>.*?</c:\1>", "", x))
    assert "Cache" not in zipfile.ZipFile(io.BytesIO(bare)).read(CHART).decode()
    assert render(bare).bytes == render(data).bytes


# Stacked and percent-stacked columns, logarithmic axes, 3-D charts drawn flat.
def stacked_book(subtype, kind="column"):
    def fill(wb):
        ws = sheet(wb, [[1, 2, 3], [3, 2, 1]])
        chart(wb, ws, kind, 2, 3, subtype=subtype)
    return build(fill)


def rects(ops):
    """The bars: neither the backgrounds nor the legend's square keys."""
    return [op for op in ops if op["op"] == "rect" and op["width"] < 200 and op["height"] < 200 and op["height"] > 2
            and abs(op["width"] - op["height"]) > 0.01]



@pytest.mark.parametrize("subtype", ["stacked", "percent_stacked"])
def test_stacked_columns_stand_on_each_other(subtype):
    data = stacked_book(subtype)
    png = render(data)
    assert png.placeholders == ()
    ops = ops_of(data)
    bars = [op for op in rects(ops) if op["fill"] in (SERIES_BLUE, "#ED7D31")]
    assert len(bars) == 6
    by_x = {}
    for b in bars:
        by_x.setdefault(round(b["x"], 3), []).append(b)
    assert len(by_x) == 3  # one column of two parts per category
    tops = {round(min(b["y"] for b in col), 3) for col in by_x.values()}
    assert len(tops) == 1  # every total is 4, or 100%
    for col in by_x.values():
        lower, upper = sorted(col, key=lambda b: -b["y"])
        assert abs(lower["y"] - (upper["y"] + upper["height"])) < 0.01
    if subtype == "percent_stacked":
        assert "100%" in texts(ops) and "0%" in texts(ops)


def test_a_stacked_line_adds_each_series_to_the_ones_below():
    ops = ops_of(stacked_book("stacked", "line"))
    upper = series_lines(ops, "#ED7D31")
    assert len(upper) == 2 and all(abs(op["y1"] - op["y2"]) < 0.01 for op in upper)  # 4, 4, 4


def test_a_logarithmic_axis_spaces_powers_evenly():
    def fill(wb):
        ws = sheet(wb, [1, 10, 100, 1000])
        c = chart(wb, ws, "line", 1, 4, marker={"type": "none"})
        c.set_y_axis({"log_base": 10})
    data = build(fill)
    assert render(data).placeholders == ()
    ops = ops_of(data)
    steps = [op["y1"] - op["y2"] for op in series_lines(ops)]
    assert len(steps) == 3 and max(steps) - min(steps) < 0.01 and steps[0] > 10
    assert [t for t in texts(ops) if t in ("1", "10", "100", "1000")] == ["1000", "100", "10", "1"]


def test_a_3d_pie_is_drawn_flat():
    def fill(wb):
        ws = sheet(wb, [1, 2, 3])
        chart(wb, ws, "pie", 1, 3)
    flat = build(fill)
    deep = edit_chart(flat, lambda x: x.replace("<c:pieChart>", "<c:pie3DChart>").replace(
        "</c:pieChart>", "</c:pie3DChart>").replace("<c:plotArea>", '<c:view3D><c:rotX val="30"/></c:view3D><c:plotArea>'))
    png = render(deep)
    assert png.placeholders == ()
    assert png.bytes == render(flat).bytes


def test_a_chart_that_cannot_be_drawn_is_named_among_the_placeholders():
    def fill(wb):
        ws = sheet(wb, [1, 2, 3])
        chart(wb, ws, "column", 1, 3)
        c = wb.add_chart({"type": "pie"})
        c.add_series({"values": "=Sheet1!$B$1:$B$3"})
        ws.insert_chart("E20", c)
    data = build(fill)
    empty = re.sub(rb"<c:plotArea>.*</c:plotArea>", b"<c:plotArea/>", zipfile.ZipFile(io.BytesIO(data)).read(
        "xl/charts/chart2.xml"), flags=re.S)
    broken = with_part(data, "xl/charts/chart2.xml", lambda b: empty)  # no chart group to draw
    png = render(broken)
    assert png.placeholders == ("xl/drawings/drawing1.xml#1",)
    img = image(png)
    assert count(img, lambda p: p == PLACEHOLDER) > 10000 and count(img, blue) > 500
    assert render(data).placeholders == ()


def test_a_chart_over_the_operation_budget_is_a_placeholder_and_the_rest_is_drawn():
    n = 50000

    def fill(wb):
        ws = wb.add_worksheet()
        ws.write_column("A1", list(range(n)))
        ws.write_column("B1", [1, 2, 3])
        big = wb.add_chart({"type": "line"})
        big.add_series({"values": f"=Sheet1!$A$1:$A${n}", "data_labels": {"value": True}})
        ws.insert_chart("D2", big)
        small = wb.add_chart({"type": "column"})
        small.add_series({"values": "=Sheet1!$B$1:$B$3"})
        ws.insert_chart("D20", small)
    png = render(build(fill), range="C1:L40")
    assert png.placeholders == ("xl/drawings/drawing1.xml#0",)
    assert count(image(png), blue) > 500


# Category labels too long for their slots are left out in turn, never cut.
def test_long_category_labels_are_skipped_not_cut():
    months = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
              "October", "November", "December"] * 2

    def fill(wb):
        ws = sheet(wb, list(range(1, 25)), months)
        chart(wb, ws, "column", 1, 24)
    ops = ops_of(build(fill))
    shown = [t for t in texts(ops) if t.isalpha()]
    assert 2 <= len(shown) < 24
    assert set(shown) <= set(months)  # whole words only
    labels = [op for op in ops if op["op"] == "text" and op["text"].isalpha()]
    assert all(op["advance"] <= op["maxWidth"] + 0.01 for op in labels)


# Axes: a reversed category axis and a value axis crossing at the last category put the value
# labels at the right; radar charts label their value axis.
def value_label_side(ops):
    ticks = [op for op in ops if op["op"] == "text" and re.fullmatch(r"[\d.]+", op["text"])]
    plot = [op for op in ops if op["op"] == "line" and op["color"] == "#666666"]
    mid = (min(min(op["x1"], op["x2"]) for op in plot) + max(max(op["x1"], op["x2"]) for op in plot)) / 2
    sides = {"left" if op["x"] < mid else "right" for op in ticks}
    assert len(sides) == 1
    return sides.pop()


@pytest.mark.parametrize("reverse, crossing, side", [
    (False, None, "left"), (True, None, "right"), (False, "max", "right"), (True, "max", "left")])
def test_the_value_axis_stands_where_it_crosses_the_categories(reverse, crossing, side):
    def fill(wb):
        ws = sheet(wb, [1, 2, 3])
        c = chart(wb, ws, "column", 1, 3)
        c.set_x_axis({"reverse": reverse, **({"crossing": crossing} if crossing else {})})
    assert value_label_side(ops_of(build(fill))) == side


def test_a_radar_chart_labels_its_value_axis():
    def fill(wb):
        ws = sheet(wb, [2, 4, 6, 8, 10])
        chart(wb, ws, "radar", 1, 5)
    numbers = [t for t in texts(ops_of(build(fill))) if re.fullmatch(r"\d+", t)]
    assert numbers[:2] == ["0", "2"] and "10" in numbers


# Every chart of the corpora is drawn, or named among the placeholders for what it holds.
EXCEL = POI.parent / "excel"
# Groups on two pairs of axes that are not all upright (horizontal bars, stock) are not laid out.
STILL_PLACEHOLDERS = {f"excel/{name}#0": ["xl/drawings/drawing1.xml#0"]
                      for name in ("chart_combined05.xlsx", "chart_gap05.xlsx", "chart_stock02.xlsx")}


def chart_books():
    for book in sorted([*EXCEL.glob("*.xlsx"), *POI.glob("*.xlsx")]):
        try:
            with zipfile.ZipFile(book) as z:
                if any(re.search(r"charts/chart\d*\.xml$", n, re.I) for n in z.namelist()):
                    yield book
        except zipfile.BadZipFile:
            continue


def test_every_corpus_chart_is_drawn_or_named_a_placeholder():
    found = {}
    for book in chart_books():
        try:
            wb = qx.Workbook.open_path(book)
        except qx.XlsxError:
            continue
        for i in range(len(wb.sheet_names)):
            try:
                png = wb.render_png(i, scale=0.5)
            except qx.XlsxError:
                continue
            if png.placeholders:
                found[f"{book.parent.name}/{book.name}#{i}"] = list(png.placeholders)
    assert found == STILL_PLACEHOLDERS


@pytest.mark.parametrize("crossing, hanging", [(2, 1), ("max", 3)])
def test_columns_grow_from_where_the_category_axis_crosses(crossing, hanging):
    def fill(wb):
        ws = sheet(wb, [1, 3, 3.5])
        c = chart(wb, ws, "column", 1, 3)
        c.set_y_axis({"crossing": crossing, "min": 0, "max": 4})
    ops = ops_of(build(fill))
    flat = [op for op in ops if op["op"] == "line" and op["color"] == "#666666" and op["y1"] == op["y2"]]
    axis_y = [max(flat, key=lambda op: abs(op["x2"] - op["x1"]))["y1"]]  # not a tick mark
    columns = [op for op in rects(ops) if op["fill"] == SERIES_BLUE]
    assert len(columns) == 3
    for i, op in enumerate(columns):  # the lower values hang from the axis, the others stand on it
        edge = op["y"] if i < hanging else op["y"] + op["height"]
        assert abs(edge - axis_y[0]) < 0.01


@pytest.mark.parametrize("reverse, side", [(False, "below"), (True, "above")])
def test_reversed_bars_carry_their_value_axis_above(reverse, side):
    def fill(wb):
        ws = sheet(wb, [1, 2, 3])
        c = chart(wb, ws, "bar", 1, 3)
        c.set_y_axis({"reverse": reverse})  # the category axis of horizontal bars
    ops = ops_of(build(fill))
    bars = [op for op in ops if op["op"] == "rect" and op["fill"] == SERIES_BLUE and op["width"] != op["height"]]
    assert len(bars) == 3
    top, bottom = min(op["y"] for op in bars), max(op["y"] + op["height"] for op in bars)
    ticks = [op for op in ops if op["op"] == "text" and re.fullmatch(r"[\d.]+", op["text"])]
    assert ticks and all((op["y"] < top) == (side == "above") and (op["y"] > bottom) == (side == "below")
                         for op in ticks)
    inside = [op for op in ops if op["op"] != "text" and op.get("y", 0) < 0]
    assert inside == []
