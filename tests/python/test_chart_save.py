"""Charts saved back into their package: after cell edits the caches hold the new values and
every chart that reads no edited sheet keeps its bytes; after structural edits the references
and anchors follow. openpyxl's chart reader reads every saved chart, and LibreOffice (one process
for all files) reads and writes them back."""

import io
import pathlib
import re
import shutil
import warnings
import zipfile

import openpyxl
import pytest

import _qx_boundary_testing as bt
import _quorvane_xlsx as qx
import write_oracles

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = next((p / "shared" / "corpus" / "excel" for p in REPO.parents if (p / "shared" / "corpus" / "excel").is_dir()),
              REPO.parent / "shared" / "corpus" / "excel")
BOOKS = sorted(CORPUS.glob("chart*.xlsx"))
AREA = re.compile(r"^(?:'((?:[^']|'')+)'|([A-Za-z0-9_.]+))!\$?([A-Z]+)\$?(\d+)(?::\$?([A-Z]+)\$?(\d+))?$")


def load(data):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(io.BytesIO(data))


def col_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def col_letters(n):
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def area_cells(ref):
    """(sheet, [A1 addresses]) of a one-row or one-column reference, or None."""
    m = AREA.match(ref or "")
    if not m:
        return None
    sheet = m.group(1).replace("''", "'") if m.group(1) else m.group(2)
    c0, r0 = col_number(m.group(3)), int(m.group(4))
    c1, r1 = (col_number(m.group(5)), int(m.group(6))) if m.group(5) else (c0, r0)
    if (c1 - c0) and (r1 - r0) or (c1 - c0 + 1) * (r1 - r0 + 1) > 200:
        return None
    return sheet, [f"{col_letters(c)}{r}" for r in range(r0, r1 + 1) for c in range(c0, c1 + 1)]


def charts_of(wb):
    """[(sheet title, anchor from (col, row) or None, [(values ref, {idx: value})])] as openpyxl reads them."""
    out = []
    for ws in wb.worksheets:
        for ch in ws._charts:
            marker = getattr(ch.anchor, "_from", None)
            at = (marker.col, marker.row) if marker is not None else None
            series = []
            for s in ch.series:
                ref = s.val.numRef if s.val is not None else None
                if ref is None:
                    continue
                points = {p.idx: p.v for p in ref.numCache.pt} if ref.numCache is not None else None
                series.append((ref.f, points))
            out.append((ws.title, at, series))
    return out


def chart_parts(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist() if n.startswith("xl/charts/chart")}


def first_editable(charts, sheet_names):
    for _, _, series in charts:
        for ref, points in series:
            cells = area_cells(ref)
            if cells and cells[0] in sheet_names and points is not None:
                return ref, cells
    return None


def edited(path):
    """(original, saved, values ref, new values) after every cell of one series' values got a new
    number, or None for a workbook without such a series."""
    data = path.read_bytes()
    found = first_editable(charts_of(load(data)), set(qx.Workbook.open(data).sheet_names))
    if not found:
        return None
    ref, (sheet, cells) = found
    book = qx.Workbook.open(data)
    values = [1000.5 + 3 * i for i in range(len(cells))]
    book.set_many(sheet, [(a, repr(v)) for a, v in zip(cells, values)])
    return data, book.save(), ref, sheet, values


@pytest.fixture(scope="module")
def saved_edits(tmp_path_factory):
    out = {}
    for path in BOOKS:
        if (e := edited(path)) is not None:
            out[path.name] = e
    return out


def test_cell_edits_reach_the_chart_caches(saved_edits):
    assert len(saved_edits) > 150
    wrong = []
    for name, (original, saved, ref, sheet, values) in saved_edits.items():
        charts = charts_of(load(saved))
        caches = [points for _, _, series in charts for f, points in series if f == ref]
        if not caches or any(points != dict(enumerate(values)) for points in caches):
            wrong.append((name, ref, caches[:1]))
        # A chart reading no edited sheet keeps its bytes.
        before, after = chart_parts(original), chart_parts(saved)
        assert set(before) == set(after), name
        for part, data in before.items():
            if after[part] != data and sheet.encode() not in data and sheet.replace("'", "&apos;").encode() not in data:
                wrong.append((name, part, "rewritten"))
    assert not wrong, wrong[:5]


RENAMED = "Q1 (draft), Sales's"


def shifted(ref, rows, cols, sheet=None):
    m = AREA.match(ref)
    prefix = "'" + sheet.replace("'", "''") + "'!" if sheet else ref[:ref.index("!") + 1]
    def corner(c, r):
        return f"${col_letters(col_number(c) + cols)}${int(r) + rows}"
    out = prefix + corner(m.group(3), m.group(4))
    return out + (":" + corner(m.group(5), m.group(6)) if m.group(5) else "")


def structural(path, index):
    """(original, saved, the sheet's name, rows, columns, the values reference as it should now
    read) after two rows (even index) or two columns (odd) were inserted at the top or left of the
    sheet a series reads, that sheet renamed as well in every fourth workbook; or None. A refused
    save gives its message in place of the bytes."""
    data = path.read_bytes()
    names = qx.Workbook.open(data).sheet_names
    found = first_editable(charts_of(load(data)), set(names))
    if not found:
        return None
    ref, (sheet, _) = found
    rows, cols = (2, 0) if index % 2 == 0 else (0, 2)
    renamed = index % 4 == 3
    book = bt.StructureBook(data)
    s = names.index(sheet)
    ops = [("insert_rows", s, 0, 2)] if rows else [("insert_columns", s, 0, 2)]
    assert book.apply(ops + ([("rename_sheet", s, RENAMED)] if renamed else []))
    try:
        saved = book.save()
    except qx.XlsxError as e:
        saved = str(e)
    return data, saved, sheet, rows, cols, shifted(ref, rows, cols, RENAMED if renamed else None)


@pytest.fixture(scope="module")
def structural_saves():
    out = {}
    for i, path in enumerate(BOOKS):
        if (e := structural(path, i)) is not None:
            out[path.name] = e
    return out


REFUSED = ("multi-level category cache", "not a single same-workbook area", "string cache over non-text cells",
           "does not model", "this save would move")


def test_references_and_anchors_follow_structural_edits(structural_saves):
    wrong, refused, compared = [], [], 0
    for name, (original, saved, sheet, rows, cols, ref) in structural_saves.items():
        if isinstance(saved, str):
            (refused if any(r in saved for r in REFUSED) else wrong).append((name, saved))
            continue
        compared += 1
        before, wb = charts_of(load(original)), load(saved)
        after = charts_of(wb)
        if len(before) != len(after):
            wrong.append((name, "charts lost"))
            continue
        for (host, at, series), (_, now_at, now_series) in zip(before, after):
            moved = host == sheet and at is not None
            if moved and now_at != (at[0] + cols, at[1] + rows) or not moved and now_at != at:
                wrong.append((name, "anchor", at, now_at))
        moved_refs = [s for _, _, series in after for s in series if s[0] == ref]
        if not moved_refs:
            wrong.append((name, "reference", ref))
        for f, points in moved_refs:
            cells = area_cells(f)
            ws = wb[cells[0]]
            expected = {i: float(ws[a].value) for i, a in enumerate(cells[1])
                        if isinstance(ws[a].value, (int, float)) and not isinstance(ws[a].value, bool)}
            if points != expected:
                wrong.append((name, f, points, expected))
    assert compared > 150, refused[:5]
    assert not wrong, wrong[:5]


@pytest.mark.skipif(not shutil.which("soffice"), reason="LibreOffice is not installed")
def test_libreoffice_reads_the_saved_charts(saved_edits, structural_saves, tmp_path):
    for name, (original, saved, *_rest) in saved_edits.items():
        (tmp_path / name).write_bytes(saved)
        (tmp_path / ("source-" + name)).write_bytes(original)
    for name, (_, saved, *_rest) in structural_saves.items():
        if isinstance(saved, bytes):
            (tmp_path / ("moved-" + name)).write_bytes(saved)
    converted = dict(write_oracles.libreoffice_convert(sorted(tmp_path.glob("*.xlsx")), tmp_path / "lo"))
    lo = {pathlib.Path(k).name: v for k, v in converted.items()}
    wrong, seen = [], 0
    for name, (_, saved, ref, sheet, values) in saved_edits.items():
        if not lo.get("source-" + name):
            continue
        kept = len(charts_of(load(pathlib.Path(lo["source-" + name]).read_bytes())))
        for prefix in ("", "moved-"):
            if prefix and not isinstance(structural_saves.get(name, (0, 0))[1], bytes):
                continue
            if not lo.get(prefix + name):
                wrong.append((prefix + name, "no output"))
                continue
            theirs = charts_of(load(pathlib.Path(lo[prefix + name]).read_bytes()))
            # As many charts as LibreOffice keeps of the source; it writes caches from the cells a
            # series reads, so the edited series shows the new values.
            if len(theirs) != kept:
                wrong.append((prefix + name, "charts lost"))
            elif theirs and not prefix:
                seen += 1
                if not any(points == dict(enumerate(values)) for _, _, series in theirs for _, points in series):
                    wrong.append((name, ref, "values not seen"))
    assert seen > 100
    assert not wrong, wrong[:5]
