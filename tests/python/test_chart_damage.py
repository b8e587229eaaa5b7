"""Malformed chart and drawing parts: a workbook still opens, the part that cannot give a frame is
listed as unreadable, and only a relationships part that does not parse (or too many charts on one
sheet) refuses the open, with one of the module's own exceptions."""

import io
import json
import pathlib
import zipfile

import pytest

import _quorvane_xlsx as qx
import _qx_chart_testing as t

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next((p / "shared" / "corpus" / "excel" for p in REPO.parents if (p / "shared" / "corpus" / "excel").is_dir()),
              REPO.parent / "shared" / "corpus" / "excel")
BOOK = CORPUS / "chart_bar01.xlsx"
CHART = "xl/charts/chart1.xml"
DRAWING = "xl/drawings/drawing1.xml"
DRAWING_RELS = "xl/drawings/_rels/drawing1.xml.rels"
STRICT_CHART = b"http://purl.oclc.org/ooxml/drawingml/chart"


def repacked(changes):
    out = io.BytesIO()
    with zipfile.ZipFile(BOOK) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            data = z.read(info)
            if info.filename in changes:
                data = changes[info.filename](data)
            w.writestr(info.filename, data)
    return out.getvalue()


def nested(depth):
    return lambda data: data.replace(b"<c:plotArea>", b"<c:plotArea>" + b"<c:x>" * depth + b"</c:x>" * depth, 1)


def many_references(n):
    refs = b"<c:f>Sheet1!A1</c:f>" * n
    return lambda data: data.replace(b"<c:plotArea>", b"<c:extra>" + refs + b"</c:extra><c:plotArea>", 1)


HUGE_CACHE = (b'<c:numCache><c:ptCount val="4294967295"/><c:pt idx="99999999"><c:v>1</c:v></c:pt>'
              b'<c:pt idx="18446744073709551616"><c:v>2</c:v></c:pt>')

# (what, changes, frames on Sheet1, unreadable parts)
CASES = [
    ("truncated chart", {CHART: lambda d: d[: len(d) // 2]}, 0, [CHART]),
    ("chart in the strict namespace", {CHART: lambda d: d.replace(b"http://schemas.openxmlformats.org/drawingml/2006/chart",
                                                                  STRICT_CHART)}, 0, [CHART]),
    ("chart nested 70 deep", {CHART: nested(70)}, 0, [CHART]),
    ("chart with 16,385 references", {CHART: many_references(16385)}, 0, [CHART]),
    ("chart with 16,000 references", {CHART: many_references(16000)}, 1, []),
    ("huge point counts and indices", {CHART: lambda d: d.replace(b"<c:numCache>", HUGE_CACHE, 1)}, 1, []),
    ("references to a missing sheet", {CHART: lambda d: d.replace(b"Sheet1!", b"'No such sheet'!")}, 1, []),
    ("truncated drawing", {DRAWING: lambda d: d[: len(d) // 2]}, 0, [DRAWING]),
    ("drawing in the strict namespace", {DRAWING: lambda d: d.replace(
        b"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
        b"http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing")}, 0, []),
    ("anchor past the last column", {DRAWING: lambda d: d.replace(b"<xdr:col>4</xdr:col>", b"<xdr:col>16384</xdr:col>", 1)},
     0, [DRAWING]),
    ("chart relationship missing", {DRAWING_RELS: lambda d: d.replace(b'Id="rId1"', b'Id="rId7"')}, 0, [DRAWING]),
]


@pytest.mark.parametrize("what,changes,frames,unreadable", CASES, ids=[c[0] for c in CASES])
def test_damaged_chart_parts_are_listed_and_the_workbook_opens(what, changes, frames, unreadable):
    data = repacked(changes)
    wb = qx.Workbook.open(data)
    assert wb.sheet_names == ["Sheet1"]
    charts = json.loads(t.read_charts(data))
    assert len(charts["sheets"][0]["frames"]) == frames
    assert charts["unreadable"] == unreadable
    for model in charts["models"].values():
        for group in (model or {}).get("groups", []):
            for series in group["series"]:
                assert len(series["values"]) <= 100000


def test_unparsable_drawing_relationships_refuse_the_open():
    data = repacked({DRAWING_RELS: lambda d: d[:-20]})
    with pytest.raises(qx.XlsxError) as e:
        qx.Workbook.open(data)
    assert "xml" in str(e.value)
    with pytest.raises(ValueError):
        t.read_charts(data)
