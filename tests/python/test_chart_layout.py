"""Chart layout over the corpus and on a table of axis ranges.

Every chart of the corpus is laid out alone, in the frame its anchor gives and in three fixed
frames: it must be drawn within the render's budget with no operation refused, and in every frame
but the smallest each operation must stay inside the frame (texts by the extent the embedded face
gives them, cut to their box as drawing cuts them), and in the anchor's frame no text may be wider
than its box. A few charts are written to the build folder as operations (JSON) and SVG, for a
person to look at. The axis scales and ticks are compared with an independent model of their
rules on a table of value ranges and axis settings.
"""

import itertools
import json
import math
import pathlib
import xml.etree.ElementTree as ET

import pytest

import _qx_layout_testing as t
from chart_scale_model import tick_values, value_scale, x_value_scale

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next((p / "shared" / "corpus" / "excel" for p in REPO.parents if (p / "shared" / "corpus" / "excel").is_dir()),
              REPO.parent / "shared" / "corpus" / "excel")
PREVIEWS = pathlib.Path(t.__file__).resolve().parent.parent / "chart_previews"
PREVIEWED = ["chart_bar01.xlsx", "chart_column02.xlsx", "chart_line06.xlsx", "chart_area01.xlsx",
             "chart_scatter02.xlsx", "chart_pie02.xlsx", "chart_doughnut02.xlsx", "chart_radar01.xlsx",
             "chart_data_labels21.xlsx", "chart_font05.xlsx", "chart_axis03.xlsx", "chart_legend03.xlsx"]
ASCENT, DESCENT = 1950 / 2048, 550 / 2048
SLACK = 0.01

FRAMES = [None, (480, 288), (1200, 800), (200, 120)]


def corpus_books():
    return sorted(p for p in CORPUS.glob("*.xlsx"))


@pytest.fixture(scope="module")
def laid_out():
    """{(book, frame): charts} for every corpus workbook with charts, in every frame."""
    out = {}
    for book in corpus_books():
        data = book.read_bytes()
        for frame in FRAMES:
            charts = json.loads(t.layout_workbook(data, *(frame or (0, 0))))["charts"]
            if not charts:
                break
            out[(book.name, frame)] = charts
    return out


def outside(op, frame):
    fx, fy, fw, fh = frame

    def out_x(x):
        return x < fx - SLACK or x > fx + fw + SLACK

    def out_y(y):
        return y < fy - SLACK or y > fy + fh + SLACK

    kind = op["op"]
    if kind == "rect":
        return out_x(op["x"]) or out_x(op["x"] + op["width"]) or out_y(op["y"]) or out_y(op["y"] + op["height"])
    if kind == "line":
        return out_x(op["x1"]) or out_x(op["x2"]) or out_y(op["y1"]) or out_y(op["y2"])
    if kind == "path":
        return any(out_x(c[1]) or out_y(c[2]) for c in op["commands"] if c[0] in "ML")
    left, right = drawn_extent(op)
    size, y = op["size"], op["y"]
    top, bottom = max(y - ASCENT * size, y - size), min(y + DESCENT * size, y + 0.25 * size)
    return out_x(left) or out_x(right) or out_y(top) or out_y(bottom)


def drawn_extent(op):
    """Where the text's run lies once drawing has cut it to its box."""
    start = op["x"] + op["maxWidth"] / 2 - op["advance"] / 2 if op["centred"] else op["x"]
    return max(start, op["x"]), min(start + op["advance"], op["x"] + op["maxWidth"])


def test_every_corpus_chart_lays_out_inside_its_frame(laid_out):
    charts = [c for (_, frame), cs in laid_out.items() if frame is None for c in cs]
    assert len(charts) >= 233
    problems = []
    for (book, frame), cs in laid_out.items():
        for c in cs:
            where = f"{book} {c['part']} {frame or 'anchor'}"
            if c["state"] != "drawn" or c["budgetLeft"] == 0:
                problems.append(f"{where}: {c['state']}, {c['budgetLeft']} left")
                continue
            assert len(c["ops"]) + c["budgetLeft"] == 65536, where
            if frame == FRAMES[-1]:
                continue  # a frame this small leaves the plot its 24 px floor, past the frame
            for op in c["ops"]:
                if outside(op, c["frame"]):
                    problems.append(f"{where}: {json.dumps(op)[:200]}")
                if frame is None and op["op"] == "text":
                    start = op["x"] + op["maxWidth"] / 2 - op["advance"] / 2 if op["centred"] else op["x"]
                    if start < op["x"] - SLACK or start + op["advance"] > op["x"] + op["maxWidth"] + SLACK:
                        problems.append(f"{where}: text wider than its box: {json.dumps(op)[:200]}")
    assert problems == [], "\n".join(problems[:20])


def test_previews_of_a_few_charts():
    PREVIEWS.mkdir(exist_ok=True)
    for name in PREVIEWED:
        charts = json.loads(t.layout_workbook((CORPUS / name).read_bytes(), svg=True))["charts"]
        assert charts, name
        for i, c in enumerate(charts):
            stem = f"{pathlib.Path(name).stem}-{i}"
            (PREVIEWS / f"{stem}.json").write_text(json.dumps(c["ops"], indent=1))
            (PREVIEWS / f"{stem}.svg").write_text(c["svg"])
            svg = ET.fromstring(c["svg"])
            assert float(svg.get("width")) == pytest.approx(c["frame"][2], abs=1e-3)
            assert len(list(svg.iter())) > len(c["ops"]) // 2


# The table: value ranges, from ordinary to degenerate, crossed with axis settings.
DATA = [
    [[3, 7, 12]], [[-5, -20]], [[0.001, 0.004]], [[1e6, 3.5e6]], [[-7, 12, 0.5]], [[5, 5, 5]], [[0]], [[]],
    [[None, 2, math.nan]], [[1e300, -1e300]], [[math.inf, 3]], [[99.9, 100.1]], [[-0.3, -0.2]], [[0.07]],
    [[12345.678, 98765.4321]], [[1, 2], [30, 45, 60]], [[-1e-9, 1e-9]], [[250, 1750, 800]], [[0.2, 0.8]],
    [[0.3, 0.4]],
]
AXES = [
    None, {}, {"min": 0}, {"max": 10}, {"min": 0, "max": 100, "major_unit": 25}, {"min": 20}, {"max": -4},
    {"min": 5, "max": 5}, {"min": 10, "max": 2}, {"major_unit": 0.5}, {"major_unit": 1e-5}, {"major_unit": -3},
    {"reversed": True}, {"min": -1e308, "max": 1e308},
]
FALLBACKS = [None, {"min": 1}, {"max": 50}]
LENGTHS = [10, 40, 100, 200, 240, 400, 1000, 5000]


def check(engine, model, unit, where):
    ticks = tick_values(model, unit)
    for k in ("min", "max", "step", "reversed"):
        assert engine[k] == model[k] or (math.isnan(engine[k]) and math.isnan(model[k])), f"{where}: {k}"
    assert engine["ticks"] == ticks, where
    assert 2 <= len(ticks) <= 64, where


def test_value_scales_match_the_model():
    cases = 0
    for data, axis, fallback in itertools.product(DATA, AXES, FALLBACKS):
        if axis is not None and fallback is not None:
            continue
        engine = t.value_scale(data, axis, fallback)
        check(engine, value_scale(data, axis, fallback), (axis or {}).get("major_unit"), (data, axis, fallback))
        cases += 1
    assert cases > 250


def test_x_scales_match_the_model():
    cases = 0
    for data, axis, length in itertools.product(DATA, AXES, LENGTHS):
        series = [(values, [1.0 if i % 3 else math.nan for i in range(len(values))]) for values in data]
        if axis is None:
            series = [(values, [1.0] * len(values)) for values in data]
        engine = t.x_value_scale(series, axis, length)
        check(engine, x_value_scale(series, axis, length), (axis or {}).get("major_unit"), (data, axis, length))
        cases += 1
    assert cases > 1000
