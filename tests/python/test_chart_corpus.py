"""Every chart of the corpus read by our chart reader and by openpyxl's (openpyxl.chart.reader,
and load_workbook for the anchors), compared field by field where both read the same thing.

openpyxl fills schema defaults where a file is silent (a gap width of 150, an axis at the left,
a legend on the right, ...) while the chart model leaves such fields absent; so a scalar is
compared with openpyxl's value where the file writes it (looked up with ElementTree) and must be
absent otherwise. The other intended differences are listed in INTENDED, each applied where its
name appears below.
"""

import json
import math
import pathlib
import re
import warnings
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest
from openpyxl.chart.chartspace import ChartSpace
from openpyxl.chart.reader import read_chart
from openpyxl.xml.functions import fromstring

import _qx_chart_testing as t

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next((p / "shared" / "corpus" / "excel" for p in REPO.parents if (p / "shared" / "corpus" / "excel").is_dir()),
              REPO.parent / "shared" / "corpus" / "excel")

INTENDED = {
    "series-order": "openpyxl's reader sorts the first group's series by order and renumbers order from 0; "
                    "the model keeps the series in document order with the order as written",
    "none-word": "openpyxl reads the word none of a marker symbol or tick mark as no value; the model keeps it",
    "title-fallback": "a chart of one series without a title's text of its own, unless its automatic title is "
                      "deleted, shows the series name as spreadsheet applications do; openpyxl's chart has no title",
    "vary-default": "a group without varyColors does not vary its colours, as spreadsheet applications show it; "
                    "openpyxl has no value",
    "chartsheet-anchor": "openpyxl places every chart of a chart sheet at an empty absolute anchor; the frame keeps "
                         "the anchor its drawing gives",
    "anchor-order": "openpyxl lists a drawing's two-cell, then one-cell, then absolute anchors; frames follow the "
                    "drawing, so a sheet's anchors are compared as a multiset",
    "area-axes": "openpyxl's area chart keeps no axis ids; they are compared with the file's axId elements",
    "separator": "openpyxl reads a separator from a val attribute the schema does not have; separators are not "
                 "compared",
    "vary-points": "the model gives each finite point of a vary-colours group without series colour its own "
                   "palette entry; openpyxl has only the dPt elements, compared as the first entries",
}

PALETTE = ["#4472C4", "#ED7D31", "#A5A5A5", "#FFC000", "#5B9BD5", "#70AD47", "#264478", "#9E480E"]
SLOTS = ["dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink",
         "folHlink"]
GROUP_TAGS = {"barChart", "lineChart", "pieChart", "doughnutChart", "areaChart", "scatterChart", "bubbleChart",
              "radarChart", "stockChart", "ofPieChart", "surfaceChart"}
AXIS_TAGS = {"catAx": "category", "valAx": "value", "dateAx": "date", "serAx": "series"}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def child(el, name):
    if el is None:
        return None
    return next((c for c in el if local(c.tag) == name), None)


def children(el, name):
    return [c for c in el if local(c.tag) == name] if el is not None else []


def written(el, name):
    """Whether `el` has a child named `name` that carries a val."""
    c = child(el, name)
    return c is not None and "val" in c.attrib


def workbook_theme(z):
    slots = ["000000", "FFFFFF", "44546A", "E7E6E6", "4472C4", "ED7D31", "A5A5A5", "FFC000", "5B9BD5", "70AD47",
             "0563C1", "954F72"]
    names = [n for n in z.namelist() if re.fullmatch(r"xl/theme/theme\d*\.xml", n)]
    if names:
        root = ET.fromstring(z.read(sorted(names)[0]))
        scheme = next((e for e in root.iter() if local(e.tag) == "clrScheme"), None)
        for e in scheme if scheme is not None else []:
            if local(e.tag) in SLOTS:
                for c in e:
                    v = c.get("val") if local(c.tag) == "srgbClr" else c.get("lastClr")
                    if v:
                        slots[SLOTS.index(local(e.tag))] = v[-6:].upper()
    return slots


class Checker:
    def __init__(self, where, theme):
        self.where, self.theme, self.faults = where, theme, []

    def eq(self, what, ours, theirs):
        if isinstance(ours, list):  # the model's NaN is null in JSON
            ours = [math.nan if v is None else v for v in ours]
        same = ours == theirs
        if isinstance(ours, float) and isinstance(theirs, (int, float)):
            same = math.isclose(ours, theirs, rel_tol=1e-12) or (math.isnan(ours) and math.isnan(theirs))
        if isinstance(ours, list) and isinstance(theirs, list) and len(ours) == len(theirs):
            same = all(a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))
                       for a, b in zip(ours, theirs))
        if not same:
            self.faults.append(f"{self.where} {what}: ours {ours!r}, openpyxl {theirs!r}")

    def scalar(self, what, ours, el, name, theirs):
        """A value openpyxl defaults when the file is silent: compared where the file writes it."""
        self.eq(what, ours, theirs if written(el, name) else None)

    def colour(self, choice):
        """openpyxl's ColorChoice as "#RRGGBB", or None."""
        if choice is None:
            return None
        if choice.srgbClr is not None:
            v = choice.srgbClr if isinstance(choice.srgbClr, str) else choice.srgbClr.val
            return "#" + v.upper() if v and len(v) == 6 else None
        if choice.schemeClr is not None:
            name = {"tx1": "dk1", "bg1": "lt1", "tx2": "dk2", "bg2": "lt2", "text1": "dk1", "text2": "dk2",
                    "background1": "lt1", "background2": "lt2"}.get(choice.schemeClr.val, choice.schemeClr.val)
            return "#" + self.theme[SLOTS.index(name)] if name in SLOTS else "#000000"
        return None

    def shape_colour(self, sp):
        """The first solid fill of shape properties: the area's, else the outline's."""
        if sp is None:
            return None
        if sp.solidFill is not None:
            return self.colour(sp.solidFill)
        if sp.ln is not None and sp.ln.solidFill is not None:
            return self.colour(sp.ln.solidFill)
        return None

    def line(self, what, ours, sp, el):
        """The outline of shape properties `sp`, read from element `el` (openpyxl makes one when there is none)."""
        ln = sp.ln if sp is not None and child(child(el, "spPr"), "ln") is not None else None
        if ln is None:
            return self.eq(what, ours, None)
        if ours is None:
            return self.eq(what, None, "a line")
        self.eq(what + ".width", ours["width"], ln.w)
        self.eq(what + ".no_fill", ours["no_fill"], bool(ln.noFill))
        self.eq(what + ".color", ours["color"], self.colour(ln.solidFill))

    def labels(self, what, ours, theirs):
        if theirs is None:
            return self.eq(what, ours, None)
        if ours is None:
            return self.eq(what, None, "data labels")
        for key, attr in [("delete", "delete"), ("show_value", "showVal"), ("show_category_name", "showCatName"),
                          ("show_series_name", "showSerName"), ("show_percent", "showPercent"),
                          ("show_legend_key", "showLegendKey"), ("show_bubble_size", "showBubbleSize")]:
            self.eq(f"{what}.{key}", ours[key], getattr(theirs, attr))
        self.eq(what + ".position", ours["position"], theirs.dLblPos)  # separator: not compared
        self.eq(what + ".number_format", ours["number_format"], theirs.numFmt)
        self.eq(what + ".points", [p["index"] for p in ours["points"]], [float(d.idx) for d in theirs.dLbl])


def dense(cache, number):
    """A cache's points laid out by index up to the largest, as the model lays them out."""
    if cache is None or not cache.pt:
        return []
    pts = [(p.idx, p.v) for p in cache.pt]
    count = cache.ptCount
    if count is not None:
        pts = [(i, v) for i, v in pts if i < count]
    if not pts:
        return []
    out = [math.nan if number else ""] * (max(i for i, _ in pts) + 1)
    for i, v in pts:
        out[i] = float(v) if number else str(v).strip()
    return out


def number_cache(source):
    if source is None:
        return None
    if source.numRef is not None:
        return source.numRef.numCache
    return source.numLit


def reference(source):
    for kind in ("numRef", "strRef", "multiLvlStrRef"):
        ref = getattr(source, kind, None) if source is not None else None
        if ref is not None and ref.f:
            return ref.f.strip()
    return None


def compare_series(c, where, ours, theirs, el, ordinal, vary_by_point, first_group):
    c.where = where
    c.eq("idx", ours["idx"], float(theirs.idx))
    if not first_group:  # series-order
        c.eq("order", ours["order"], float(theirs.order))
    name = None
    if theirs.tx is not None:
        if theirs.tx.strRef is not None and theirs.tx.strRef.strCache is not None and theirs.tx.strRef.strCache.pt:
            name = theirs.tx.strRef.strCache.pt[0].v.strip()
        elif theirs.tx.v is not None:
            name = theirs.tx.v.strip()
    c.eq("name", ours["name"], name or None)
    cat, x = theirs.cat, theirs.xVal
    source = cat if cat is not None else x
    c.eq("categories_ref", ours["categories_ref"], reference(source))
    values = theirs.val if theirs.val is not None else theirs.yVal
    c.eq("values_ref", ours["values_ref"], reference(values))
    if cat is not None:
        if cat.multiLvlStrRef is not None:
            c.eq("categories", ours["categories"], [])
        elif cat.strRef is not None or cat.strLit is not None:
            c.eq("categories", ours["categories"],
                 dense(cat.strRef.strCache if cat.strRef is not None else cat.strLit, False))
        else:  # openpyxl reads numeric categories as numbers, the model keeps their texts
            c.eq("categories", [float(v) if v else math.nan for v in ours["categories"]],
                 dense(number_cache(cat), True))
    if x is not None:
        c.eq("x_values", ours["x_values"], dense(number_cache(x), True))
    c.eq("values", ours["values"], dense(number_cache(values), True))
    cache = number_cache(values)
    c.eq("format_code", ours["format_code"], cache.formatCode if cache is not None and cache.formatCode else None)
    fill = c.shape_colour(theirs.spPr)
    c.eq("color", ours["color"], fill or PALETTE[ordinal % 8])
    c.eq("smooth", ours["smooth"], bool(theirs.smooth))
    if theirs.bubbleSize is not None:
        c.eq("bubble_sizes", ours["bubble_sizes"], dense(number_cache(theirs.bubbleSize), True))
    marker = theirs.marker
    if marker is None:
        c.eq("marker", ours["marker"], None)
    else:
        symbol = marker.symbol if written(child(el, "marker"), "symbol") else None
        ours_symbol = None if ours["marker"] is None or ours["marker"]["symbol"] == "none" else ours["marker"]["symbol"]
        c.eq("marker.symbol", ours_symbol, symbol)  # none-word
        if ours["marker"] is not None:
            c.eq("marker.size", ours["marker"]["size"], marker.size)
            c.eq("marker.fill", ours["marker"]["fill"], c.shape_colour(marker.spPr))
    points = []
    vary = vary_by_point and fill is None
    for d in theirs.dPt:
        own = c.shape_colour(d.spPr)
        points.append({"idx": float(d.idx), "explosion": d.explosion,
                       "color": own or fill or PALETTE[(d.idx if vary else ordinal) % 8]})
    c.eq("points", ours["points"][:len(points)], points)  # vary-points
    c.line("line", ours["line"], theirs.spPr, el)
    c.labels("data_labels", ours["data_labels"], theirs.dLbls)


def compare_axis(c, where, ours, theirs, el):
    c.where = where
    c.eq("id", int(ours["id"]), theirs.axId)
    c.eq("kind", ours["kind"], AXIS_TAGS[theirs.tagname])
    title = None
    if theirs.title is not None:
        title = title_text(theirs.title)
    c.eq("title", ours["title"], title)
    scaling = theirs.scaling
    c.eq("minimum", ours["minimum"], scaling.min)
    c.eq("maximum", ours["maximum"], scaling.max)
    c.eq("log_base", ours["log_base"], scaling.logBase)
    c.eq("reversed", ours["reversed"], scaling.orientation == "maxMin")
    pos = {"b": "bottom", "l": "left", "r": "right", "t": "top"}
    c.scalar("position", ours["position"], el, "axPos", pos.get(theirs.axPos))
    c.eq("cross_axis", int(ours["cross_axis"]) if ours["cross_axis"] else None, theirs.crossAx)
    c.scalar("crosses", ours["crosses"], el, "crosses", theirs.crosses)
    c.eq("crosses_at", ours["crosses_at"], theirs.crossesAt)
    c.eq("cross_between", ours["cross_between"], getattr(theirs, "crossBetween", None))
    c.eq("major_unit", ours["major_unit"], getattr(theirs, "majorUnit", None))
    c.eq("minor_unit", ours["minor_unit"], getattr(theirs, "minorUnit", None))
    c.eq("number_format", ours["number_format"], theirs.numFmt.formatCode if theirs.numFmt is not None else None)
    for key, attr in [("major_tick_mark", "majorTickMark"), ("minor_tick_mark", "minorTickMark"),
                      ("tick_label_position", "tickLblPos")]:
        mine = None if ours[key] == "none" else ours[key]  # none-word
        c.scalar(key, mine, el, attr, getattr(theirs, attr))
    c.eq("deleted", ours["deleted"], bool(theirs.delete))
    c.eq("major_gridlines", ours["major_gridlines"], theirs.majorGridlines is not None)
    c.eq("minor_gridlines", ours["minor_gridlines"], theirs.minorGridlines is not None)
    if theirs.majorGridlines is not None:
        c.line("major_gridline_line", ours["major_gridline_line"], theirs.majorGridlines.spPr,
               child(el, "majorGridlines"))
    c.line("line", ours["line"], theirs.spPr, el)


def title_text(title):
    """A title's display text as the model gives it: its runs joined and trimmed, else its cached value."""
    if title.tx is not None and title.tx.rich is not None:
        runs = "".join((r.t or "") for p in title.tx.rich.p for r in (p.r or []))
        fields = "".join((f.t or "") for p in title.tx.rich.p for f in (p.fld or []))
        text = (runs + fields).strip()
        if text:
            return text
    if title.tx is not None and title.tx.strRef is not None and title.tx.strRef.strCache is not None:
        pts = title.tx.strRef.strCache.pt
        if pts and pts[0].v.strip():
            return pts[0].v.strip()
    return None


def compare_chart(c, part, ours, data):
    root = ET.fromstring(data)
    plot = next(e for e in root.iter() if local(e.tag) == "plotArea")
    cs = ChartSpace.from_tree(fromstring(data))
    groups = list(cs.chart.plotArea._charts)
    series = [list(g.series) for g in groups]  # before the reader sorts the first group's
    chart = read_chart(cs)
    group_elements = [e for e in plot if local(e.tag) in GROUP_TAGS]
    c.where = part
    c.eq("group count", len(ours["groups"]), len(groups))
    before = 0
    for i, (g, el, og, gs) in enumerate(zip(groups, group_elements, ours["groups"], series)):
        c.where = f"{part} group {i}"
        family = {"col": "column", "bar": "bar"}.get(g.barDir) if g.tagname == "barChart" else None
        if g.tagname == "barChart" and not written(el, "barDir"):
            family = "column"
        c.eq("family", og["family"], family or {"ofPieChart": "ofPie"}.get(g.tagname, g.tagname[:-5]))
        c.scalar("grouping", og["grouping"], el, "grouping", getattr(g, "grouping", None))
        ids = [int(a.get("val")) for a in children(el, "axId")] if g.tagname == "areaChart" else list(g.axId)
        c.eq("axis_ids", [int(a) for a in og["axis_ids"]], ids)  # area-axes
        vary = getattr(g, "varyColors", None)
        varies = child(el, "varyColors") is not None and (vary is None or bool(vary))  # vary-default
        c.eq("vary_colors", og["vary_colors"], varies)
        for key, attr in [("overlap", "overlap"), ("gap_width", "gapWidth"), ("first_slice_angle", "firstSliceAng"),
                          ("hole_size", "holeSize"), ("scatter_style", "scatterStyle"), ("radar_style", "radarStyle"),
                          ("bubble_scale", "bubbleScale"), ("size_represents", "sizeRepresents")]:
            theirs = getattr(g, attr, None)
            c.scalar(key, og[key], el, attr, float(theirs) if isinstance(theirs, int) else theirs)
        c.eq("high_low_lines", og["high_low_lines"], getattr(g, "hiLowLines", None) is not None)
        c.eq("up_down_bars", og["up_down_bars"], getattr(g, "upDownBars", None) is not None)
        c.labels("data_labels", og["data_labels"], g.dLbls)
        c.eq("series count", len(og["series"]), len(gs))
        by_point = varies and (
            g.tagname in ("pieChart", "ofPieChart", "doughnutChart") or (g.tagname == "barChart" and len(gs) == 1))
        for j, (os_, s, sel) in enumerate(zip(og["series"], gs, children(el, "ser"))):
            compare_series(c, f"{part} group {i} series {j}", os_, s, sel, before + j, by_point, i == 0)
        before += len(gs)  # the colours run on through the groups
    axes = list(cs.chart.plotArea._axes)
    c.where = part
    c.eq("axis count", len(ours["axis_list"]), len(axes))
    axis_elements = [e for e in plot if local(e.tag) in AXIS_TAGS]
    for k, (oa, a, el) in enumerate(zip(ours["axis_list"], axes, axis_elements)):
        compare_axis(c, f"{part} axis {k}", oa, a, el)
    c.where = part
    title = title_text(chart.title) if chart.title is not None else None
    if title is None and (chart.title is not None or not cs.chart.autoTitleDeleted) and len(ours["series"]) == 1:
        title = ours["series"][0]["name"]  # title-fallback
    c.eq("title", ours["title"], title)
    legend = chart.legend
    c.eq("legend", ours["legend"] is not None, legend is not None)
    if legend is not None and ours["legend"] is not None:
        el = child(child(root, "chart"), "legend")
        pos = {"tr": "topRight", "b": "bottom", "l": "left", "r": "right", "t": "top"}
        c.scalar("legend.position", ours["legend"]["position"], el, "legendPos", pos.get(legend.legendPos))
        c.eq("legend.overlay", ours["legend"]["overlay"], bool(legend.overlay))
    c.eq("family", ours["family"], {"bar": "bar", "column": "column", "line": "line", "pie": "pie",
                                    "doughnut": "doughnut", "ofPie": "pie"}.get(ours["groups"][0]["family"], "line"))


def corpus_charts():
    for path in sorted(CORPUS.glob("*.xlsx")):
        with zipfile.ZipFile(path) as z:
            if any(n.startswith("xl/charts/chart") for n in z.namelist()):
                yield path


def test_every_corpus_chart_reads_as_openpyxl_reads_it():
    faults, charts = [], 0
    for path in corpus_charts():
        data = path.read_bytes()
        ours = json.loads(t.read_charts(data))
        with zipfile.ZipFile(path) as z:
            theme = workbook_theme(z)
            parts = [n for n in z.namelist() if re.fullmatch(r"xl/charts/chart\d+\.xml", n)]
            assert ours["unreadable"] == [], path.name
            assert sorted(ours["models"]) == sorted(parts), path.name
            for part in parts:
                model = ours["models"][part]
                assert model is not None, (path.name, part)
                c = Checker(f"{path.name} {part}", theme)
                compare_chart(c, f"{path.name} {part}", model, z.read(part))
                faults += c.faults
                charts += 1
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            wb = openpyxl.load_workbook(path)
        by_name = {s["name"]: s["frames"] for s in ours["sheets"]}
        for ws in wb.worksheets + wb.chartsheets:
            frames = by_name[ws.title]
            assert len(frames) == len(ws._charts), (path.name, ws.title)
            if ws in wb.chartsheets:  # chartsheet-anchor
                continue
            theirs = sorted(anchor_of(ch.anchor) for ch in ws._charts)  # anchor-order
            assert sorted(frame_anchor(f["anchor"]) for f in frames) == theirs, (path.name, ws.title)
    assert charts == 233
    assert faults == []


def anchor_of(a):
    kind = type(a).__name__
    if kind == "TwoCellAnchor":
        f, to = a._from, a.to
        return ("twoCell", f.col, f.colOff, f.row, f.rowOff, to.col, to.colOff, to.row, to.rowOff, a.editAs or "twoCell")
    if kind == "OneCellAnchor":
        f = a._from
        return ("oneCell", f.col, f.colOff, f.row, f.rowOff, a.ext.width, a.ext.height)
    return ("absolute", a.pos.x, a.pos.y, a.ext.width, a.ext.height)


def frame_anchor(a):
    if a["kind"] == "twoCell":
        f, to = a["from"], a["to"]
        return ("twoCell", f["col"], f["colOff"], f["row"], f["rowOff"], to["col"], to["colOff"], to["row"],
                to["rowOff"], a["edit_as"])
    if a["kind"] == "oneCell":
        f = a["from"]
        return ("oneCell", f["col"], f["colOff"], f["row"], f["rowOff"], a["extent"]["cx"], a["extent"]["cy"])
    return ("absolute", a["pos"]["x"], a["pos"]["y"], a["extent"]["cx"], a["extent"]["cy"])
