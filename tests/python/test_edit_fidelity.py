"""An edit and its save leave what their user did not touch as the spreadsheet application
would: fonts under a style patch, the format a new cell takes from its column, rows written
without numbers, number formats, the prefixes of later functions, and saves of whatever opened.
openpyxl reads the saved packages; over the corpora python-calamine reads every sheet's values
back, and LibreOffice every sheet as text on a sample."""

import csv
import io
import json
import math
import pathlib
import re
import shutil
import subprocess
import tempfile
import zipfile

import openpyxl
import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build, with_part

# The corpora beside the checkout (or beside the folder of worktrees it sits in).
SHARED = next((p / "shared" / "corpus" for p in pathlib.Path(__file__).resolve().parents
               if (p / "shared" / "corpus").is_dir()), pathlib.Path("shared") / "corpus")


def load(data):
    return openpyxl.load_workbook(io.BytesIO(data))


def part(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read(name).decode()


def formulas(data, sheet="xl/worksheets/sheet1.xml"):
    """The text of every f element of a sheet, by cell."""
    found = re.findall(r'<c r="([A-Z]+[0-9]+)"[^>]*>(?:<f>|<f [^>]*>)([^<]*)</f>', part(data, sheet))
    return {cell: unescaped(text) for cell, text in found}


def unescaped(text):
    for entity, char in (("&apos;", "'"), ("&quot;", '"'), ("&lt;", "<"), ("&gt;", ">"), ("&amp;", "&")):
        text = text.replace(entity, char)
    return text


# ---- style patches over formats whose apply flags are off


def formatted(wb):
    s = wb.add_worksheet("S")
    f = wb.add_format({"font_name": "Courier New", "font_size": 8, "font_color": "#C00000", "bg_color": "#FFFF00",
                       "border": 1, "num_format": "0.000"})
    s.write_number("A1", 1.5, f)
    s.write_number("A2", 2.5, f)


FORMATTED = build(formatted)


@pytest.mark.parametrize("flag", ["0", "false"])
@pytest.mark.parametrize("edit, check", [
    (lambda w: w.set_style("S", "A1", bold=True), lambda c: c.font.b),
    (lambda w: w.set_style("S", "A1", italic=True, font_size=9), lambda c: c.font.i and c.font.sz == 9),
    (lambda w: w.set_number_format("S", "A1", "0.0"), lambda c: c.number_format == "0.0"),
    (lambda w: w.set_style("S", "A1", fill_color="#00FF00"), lambda c: c.fill.fgColor.rgb == "FF00FF00"),
])
def test_a_patch_starts_from_the_format_a_cell_shows_whatever_its_apply_flags(flag, edit, check):
    book = with_part(FORMATTED, "xl/styles.xml",
                     lambda b: re.sub(rb'apply(Font|Fill|Border|NumberFormat)="1"', rb'apply\1="' + flag.encode() + b'"', b))
    assert b'applyFont="' + flag.encode() in zipfile.ZipFile(io.BytesIO(book)).read("xl/styles.xml")
    w = qx.Workbook.open(book)
    assert edit(w).applied
    ws = load(w.save())["S"]
    a1, a2 = ws["A1"], ws["A2"]
    assert check(a1)
    for c in (a1, a2):
        assert c.font.name == "Courier New" and (c.font.sz == 8 or c is a1)
        assert c.font.color.rgb == "FFC00000"
        assert c.border.left.style == "thin"
        assert c.fill.fgColor.rgb in ("FFFFFF00", "FF00FF00")
        assert c.number_format in ("0.000", "0.0")
    assert a2.fill.fgColor.rgb == "FFFFFF00" and a2.number_format == "0.000" and not a2.font.b


def test_the_alpha_of_rgb_colours_survives_a_rewrite_of_the_styles_part():
    base = build(lambda wb: wb.add_worksheet("S").write_number("A1", 1, wb.add_format(
        {"font_color": "#33CC66", "bg_color": "#3366CC", "border": 1, "border_color": "#CC3366"})))
    book = with_part(base, "xl/styles.xml", lambda b: b.replace(b'rgb="FF', b'rgb="7F'))
    w = qx.Workbook.open(book)
    assert w.set_style("S", "A1", bold=True).applied  # a new font: the part is written again
    styles = part(w.save(), "xl/styles.xml")
    assert 'rgb="FF' not in styles
    assert (styles.count('rgb="7F33CC66"'), styles.count('rgb="7F3366CC"')) == (2, 1)
    assert styles.count('rgb="7FCC3366"') == 4  # the border's four edges


# ---- a new cell takes its column's format


def columns(wb):
    s = wb.add_worksheet("S")
    s.set_column("C:C", 12, wb.add_format({"font_name": "Segoe UI", "font_size": 8}))
    s.set_column("E:E", 10, wb.add_format({"num_format": "@"}))
    s.write_number("A1", 1)


COLUMNS = build(columns)


def proposal(w, address, typed):
    return w.accept_proposal(w.propose("bot", [("S", address, typed)]).id)


def request(w, address, typed):
    step = {"op": "setCellInputs", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": address}},
            "inputs": [[typed]]}
    return json.loads(w.apply_edits_json(json.dumps({"expectVersion": w.version(), "steps": [step]})))


DOORS = [
    ("set", qx.Workbook.open, lambda w, a, t: w.set("S", a, t)),
    ("set_many", qx.Workbook.open, lambda w, a, t: w.set_many("S", [(a, t)])),
    ("proposal", qx.Workbook.open, proposal),
    ("request", qx.Workbook.open, request),
    ("collaborative", lambda b: qx.Workbook.open_collaborative(b, client_id=21), lambda w, a, t: w.set("S", a, t)),
]


@pytest.mark.parametrize("door", DOORS, ids=[d[0] for d in DOORS])
def test_a_value_typed_into_a_styled_column_takes_its_format(door):
    _, open_book, write = door
    w = open_book(COLUMNS)
    write(w, "C5", "7")
    write(w, "E2", "=1+1")
    write(w, "B2", "x")
    assert w.value("S", "E2") == "=1+1"  # the column is formatted as text
    ws = load(w.save())["S"]
    assert (ws["C5"].font.name, ws["C5"].font.sz, ws["C5"].value) == ("Segoe UI", 8, 7)
    assert ws["E2"].number_format == "@"
    assert ws["B2"].font.name == "Calibri"
    w.undo() if door[0] != "collaborative" else None


def test_peers_agree_on_the_format_a_new_cell_took():
    a = qx.Workbook.open_collaborative(COLUMNS, client_id=31)
    b = qx.Workbook.open_collaborative(COLUMNS, client_id=32)
    sv = b.state_vector()
    a.set("S", "C9", "hello")
    assert b.apply_update(a.diff(sv)).applied
    for w in (a, b):
        c = load(w.save())["S"]["C9"]
        assert (c.value, c.font.name, c.font.sz) == ("hello", "Segoe UI", 8)


def test_bold_on_an_empty_cell_of_a_styled_column_keeps_its_font():
    w = qx.Workbook.open(COLUMNS)
    assert w.set_style("S", "C3:D3", bold=True).applied
    ws = load(w.save())["S"]
    assert (ws["C3"].font.name, ws["C3"].font.sz, ws["C3"].font.b) == ("Segoe UI", 8, True)
    assert ws["D3"].font.name == "Calibri" and ws["D3"].font.b


# ---- a new cell takes its row's format before its column's


def rows(wb):
    columns(wb)
    s = wb.get_worksheet_by_name("S")
    s.set_row(3, None, wb.add_format({"font_name": "Courier New", "bg_color": "#FFFF00"}))
    s.set_row(5, None, wb.add_format({"num_format": "@"}))


ROWS = build(rows)


def courier(c):
    return (c.font.name, c.fill.fgColor.rgb) == ("Courier New", "FFFFFF00")


@pytest.mark.parametrize("door", DOORS, ids=[d[0] for d in DOORS])
def test_a_value_typed_into_a_styled_row_takes_its_format_before_its_column_s(door):
    _, open_book, write = door
    w = open_book(ROWS)
    for address, typed in (("C4", "7"), ("B4", "x"), ("F6", "=1+1"), ("C5", "8")):
        write(w, address, typed)
    assert w.value("S", "F6") == "=1+1"  # the row is formatted as text
    ws = load(w.save())["S"]
    assert courier(ws["C4"]) and courier(ws["B4"]) and ws["C4"].value == 7
    assert ws["F6"].number_format == "@"
    assert ws["C5"].font.name == "Segoe UI"  # no row format: the column's
    assert ws.row_dimensions[4].customFormat and courier(ws.row_dimensions[4])


def test_a_style_on_empty_cells_of_a_styled_row_starts_from_the_row_s_format():
    w = qx.Workbook.open(ROWS)
    assert w.set_style("S", "C4:D5", bold=True).applied
    ws = load(w.save())["S"]
    assert courier(ws["C4"]) and courier(ws["D4"]) and ws["C4"].font.b and ws["D4"].font.b
    assert (ws["C5"].font.name, ws["D5"].font.name) == ("Segoe UI", "Calibri")
    w.undo()
    assert load(w.save())["S"]["D4"].font.b is False


def test_peers_and_a_replica_opened_from_the_state_agree_on_a_row_s_format():
    a = qx.Workbook.open_collaborative(ROWS, client_id=41)
    b = qx.Workbook.open_collaborative(ROWS, client_id=42)
    sv = b.state_vector()
    a.set("S", "B4", "hello")
    assert b.apply_update(a.diff(sv)).applied
    b.set("S", "D4", "there")
    assert a.apply_update(b.diff(a.state_vector())).applied
    c = qx.Workbook.open_collaborative(ROWS, client_id=43)
    c.apply_update(a.state_as_update())
    for w in (a, b, c):
        ws = load(w.save())["S"]
        assert courier(ws["B4"]) and courier(ws["D4"]), w.client_id
        assert (ws["B4"].value, ws["D4"].value) == ("hello", "there")


def test_rows_inserted_and_deleted_above_carry_the_row_format():
    import _qx_boundary_testing as t
    book = t.StructureBook(ROWS)
    start = book.snapshot()
    assert book.apply([("insert_rows", 0, 1, 2)])  # row 4 becomes row 6
    ws = load(book.save())["S"]
    assert courier(ws.row_dimensions[6]) and not ws.row_dimensions[4].customFormat
    assert ws.row_dimensions[8].customFormat and ws.row_dimensions[8].number_format == "@"
    assert book.apply([("delete_rows", 0, 0, 3)])
    assert courier(load(book.save())["S"].row_dimensions[3])
    while book.undo():
        pass
    assert book.same_as(start)


# ---- rows and cells written without r


UNNUMBERED = ('<sheetData><row outlineLevel="1" spans="1:2"><c t="inlineStr"><is><t>a</t></is></c><c><v>2</v></c></row>'
              '<row outlineLevel="2" hidden="1"><c><v>3</v></c></row>'
              '<row outlineLevel="1" collapsed="1"><c><v>4</v></c><c r="C3"><v>5</v></c><c><v>6</v></c></row>'
              '<row r="6" outlineLevel="1"><c><v>7</v></c></row><row><c><v>8</v></c></row></sheetData>')


def unnumbered_book():
    base = build(lambda wb: wb.add_worksheet("S").write_number("A1", 1))
    return with_part(base, "xl/worksheets/sheet1.xml",
                     lambda b: re.sub(rb"<sheetData>.*</sheetData>|<sheetData/>", UNNUMBERED.encode(), b, flags=re.S))


@pytest.mark.parametrize("edit, cells", [
    (lambda w: w.set("S", "B1", "9"), {"A1": "a", "B1": 9}),
    (lambda w: w.set("S", "A1", ""), {"A1": None, "B1": 2}),
    (lambda w: w.set("S", "C3", ""), {"C3": None, "D3": 6}),
    (lambda w: w.set("S", "A2", "x"), {"A2": "x"}),
    (lambda w: w.set_style("S", "A7", bold=True), {"A7": 8}),
])
def test_rows_without_numbers_keep_their_outline(edit, cells):
    book = unnumbered_book()
    before = load(book)["S"]
    w = qx.Workbook.open(book)
    edit(w)
    ws = load(w.save())["S"]
    expected = {c.coordinate: c.value for row in before.iter_rows() for c in row if c.value is not None}
    expected.update(cells)
    assert {a: ws[a].value for a in expected} == expected
    for r in range(1, 8):
        was, now = before.row_dimensions[r], ws.row_dimensions[r]
        assert (now.outline_level, now.hidden, now.collapsed) == (was.outline_level, was.hidden, was.collapsed), r
    assert ws.row_dimensions[2].hidden and ws.row_dimensions[3].collapsed and ws.row_dimensions[6].outline_level == 1


# ---- number-format entries


def builtin_codes(wb):
    s = wb.add_worksheet("S")
    s.write_number("A1", 3, wb.add_format({"num_format": "0"}))
    s.write_number("A2", 4, wb.add_format({"num_format": "0.00"}))
    s.write_number("A3", 5, wb.add_format({"num_format": "0.0000"}))


def test_number_formats_declared_under_built_in_ids_are_written_once():
    def declare(b):
        entries = b'<numFmt numFmtId="1" formatCode="0"/><numFmt numFmtId="2" formatCode="0.00"/>'
        # a differential format's own numFmt is no entry of the list
        b = b.replace(b'<dxfs count="0"/>', b'<dxfs count="1"><dxf><numFmt numFmtId="2" formatCode="0.00"/>'
                                            b'<font><b/></font></dxf></dxfs>')
        if b"<numFmts" in b:
            return re.sub(rb'<numFmts count="(\d+)">', lambda m: b'<numFmts count="%d">' % (int(m[1]) + 2) + entries, b)
        return b.replace(b"<fonts", b'<numFmts count="2">' + entries + b"</numFmts><fonts", 1)

    book = with_part(build(builtin_codes), "xl/styles.xml", declare)
    w = qx.Workbook.open(book)
    assert w.set_style("S", "A1:A3", bold=True).applied
    assert w.set_style("S", "A1:A3", italic=True).applied
    data = w.save()
    styles = part(data, "xl/styles.xml")
    ids = re.findall(r'<numFmt numFmtId="(\d+)"', styles[: styles.index("<dxfs")])
    assert len(ids) == len(set(ids)) and "<dxf><numFmt " in styles
    ws = load(data)["S"]
    assert [ws[a].number_format for a in ("A1", "A2", "A3")] == ["0", "0.00", "0.0000"]
    assert all(ws[a].font.b and ws[a].font.i for a in ("A1", "A2", "A3"))


# ---- prefixes of later functions


def oracle_text(formula):
    """The f text XlsxWriter writes for `formula` with its future-function prefixes."""
    def fill(wb):
        wb.add_worksheet("S").write_formula("A1", formula)
    return formulas(build_with_future(fill))["A1"]


def build_with_future(fill):
    import xlsxwriter
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True, "use_future_functions": True})
    fill(wb)
    wb.close()
    return buf.getvalue()


TYPED = [
    "XLOOKUP(1,A2:A5,B2:B5)", "CONCAT(\"a\",B1)", "IFS(A2>1,1,TRUE,2)", "SEQUENCE(3)", "SUM(SEQUENCE(3))",
    "FILTER(A2:A5,A2:A5>1)", "SORT(A2:A5)", "SORTBY(A2:A5,B2:B5)", "UNIQUE(A2:A5)", "TEXTJOIN(\",\",TRUE,A2:A5)",
    "IFERROR(XMATCH(2,A2:A5),0)", "\"XLOOKUP(\"&STDEV.S(A2:A5)", "'S'!A2+MAXIFS(A2:A5,B2:B5,\">0\")",
    "SUM(A2:A5)+IFNA(A2,0)",
]
LAMBDAS = [
    ("LET(x,1,x+1)", "_xlfn.LET(_xlpm.x,1,_xlpm.x+1)"),
    ("LAMBDA(a, b, a+b)(1,2)", "_xlfn.LAMBDA(_xlpm.a, _xlpm.b, _xlpm.a+_xlpm.b)(1,2)"),
    ("LET(n,A2,MAP(A2:A5,LAMBDA(v,v*n)))", "_xlfn.LET(_xlpm.n,A2,_xlfn.MAP(A2:A5,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*_xlpm.n)))"),
    ("LET(total,SUM(A2:A5),total/total)", "_xlfn.LET(_xlpm.total,SUM(A2:A5),_xlpm.total/_xlpm.total)"),
    ("_xlfn.LET(_xlpm.x,2,_xlpm.x)", "_xlfn.LET(_xlpm.x,2,_xlpm.x)"),
]


def values_book(wb):
    s = wb.add_worksheet("S")
    for r in range(2, 6):
        s.write_number(f"A{r}", r)
        s.write_number(f"B{r}", 10 - r)


VALUES = build(values_book)


def test_typed_later_functions_are_saved_with_the_prefixes_the_application_writes():
    w = qx.Workbook.open(VALUES)
    cells = {f"D{i + 1}": f for i, f in enumerate(TYPED)}
    cells.update({f"E{i + 1}": f for i, (f, _) in enumerate(LAMBDAS)})
    w.set_many("S", [(a, "=" + f) for a, f in cells.items()])
    saved = formulas(w.save())
    for i, f in enumerate(TYPED):
        assert saved[f"D{i + 1}"] == oracle_text("=" + f), f
    for i, (_, expected) in enumerate(LAMBDAS):
        assert saved[f"E{i + 1}"] == expected
    # the text a caller reads stays as typed
    assert w.formula("S", "D1") == "XLOOKUP(1,A2:A5,B2:B5)"
    # and what was saved computes as typed
    again = qx.Workbook.open_recalculated(w.save())
    assert [again.value("S", a) for a in ("E1", "E2", "E4")] == [2, 3, 1]


@pytest.mark.parametrize("door", DOORS, ids=[d[0] for d in DOORS])
def test_every_door_writes_the_prefixes(door):
    _, open_book, write = door
    w = open_book(VALUES)
    write(w, "F1", "=XLOOKUP(3,A2:A5,B2:B5)")
    assert formulas(w.save())["F1"] == "_xlfn.XLOOKUP(3,A2:A5,B2:B5)"


def test_a_fresh_package_and_a_peer_write_the_prefixes_and_names_carry_them():
    a = qx.Workbook.open_collaborative(VALUES, client_id=41)
    b = qx.Workbook.open_collaborative(VALUES, client_id=42)
    sv = b.state_vector()
    a.set("S", "G1", "=CONCAT(A2,A3)")
    b.apply_update(a.diff(sv))
    assert formulas(b.save())["G1"] == "_xlfn.CONCAT(A2,A3)"


def test_texts_read_with_prefixes_stay_as_read():
    def fill(wb):
        s = wb.add_worksheet("S")
        s.write_formula("A1", "=XLOOKUP(1,B1:B3,C1:C3)")
        s.write_formula("A2", "=_xlfn.CONCAT(B1,B2)")
        s.write_number("B1", 1)
    book = build_with_future(fill)
    w = qx.Workbook.open(book)
    assert w.formula("S", "A1") == qx.Workbook.open(book).formula("S", "A1")
    w.set("S", "B2", "5")
    w.set("S", "A3", "=A1")
    assert {k: v for k, v in formulas(w.save()).items() if k != "A3"} == formulas(book)


def corpus_formulas():
    """(file, cell, f text) of every plain f element of the application's own files."""
    out = []
    for path in sorted((SHARED / "excel").glob("*.xlsx")):
        try:
            with zipfile.ZipFile(path) as z:
                for name in z.namelist():
                    if name.startswith("xl/worksheets/sheet") and name.endswith(".xml"):
                        text = z.read(name).decode("utf-8", "replace")
                        for cell, f in re.findall(r'<c r="([A-Z]+[0-9]+)"[^>]*><f>([^<]+)</f>', text):
                            out.append((path.name, cell, f))
        except zipfile.BadZipFile:
            continue
    return out


def test_the_application_s_own_formulas_come_back_with_its_prefixes():
    found = corpus_formulas()
    assert any("_xlfn." in f for _, _, f in found)
    # at most a few of each file, all those with prefixes
    picked, per_file = [], {}
    for name, cell, f in found:
        if "_xlfn." in f or per_file.get(name, 0) < 20:
            per_file[name] = per_file.get(name, 0) + 1
            picked.append(unescaped(f))
    w = qx.Workbook.open(VALUES)
    typed = []
    for i, f in enumerate(picked):
        bare = re.sub(r"_xlfn\.(_xlws\.)?|_xlpm\.", "", f)
        typed.append((f"A{i + 10}", "=" + bare, f))
    w.set_many("S", [(a, t) for a, t, _ in typed])
    saved = formulas(w.save())
    # those that only a table gives a meaning to are texts here
    assert len(saved) > len(typed) / 2
    assert [(f, saved[a]) for a, _, f in typed if a in saved and saved[a] != f] == []


# ---- a package that opens can be saved


def mutations():
    """(label, package) for damaged forms of a small workbook."""
    base = build(formatted)
    names = zipfile.ZipFile(io.BytesIO(base)).namelist()
    doctype = lambda b: b.replace(b"?>", b'?><!DOCTYPE x [<!ENTITY e "y">]>', 1)
    edits = {
        "doctype": doctype,
        "bad utf-8": lambda b: b.replace(b'"', b'"\xff', 3),
        "empty": lambda b: b"",
        "cut": lambda b: b[: len(b) // 2],
        "garbled attribute": lambda b: re.sub(rb'(<\w+ \w+)="', rb'\1=', b, count=2),
        "no declaration": lambda b: re.sub(rb"^<\?xml[^>]*\?>\s*", b"", b),
        "bom": lambda b: b"\xef\xbb\xbf" + b,
        "entity": lambda b: b.replace(b'"', b'"&amp;', 1),
    }
    out = []
    for name in names:
        if not name.endswith((".xml", ".rels")):
            continue
        for label, edit in edits.items():
            out.append((f"{name}: {label}", with_part(base, name, edit)))

    def backslashes(data, which):
        out_buf = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out_buf, "w") as dst:
            for info in src.infolist():
                body = src.read(info)
                arc = info.filename.replace("/", "\\") if which(info.filename) else info.filename
                dst.writestr(arc, body)
        return out_buf.getvalue()

    out.append(("backslashes everywhere", backslashes(base, lambda n: True)))
    out.append(("backslashed rels", backslashes(base, lambda n: n.endswith(".rels"))))
    out.append(("backslashed sheet", backslashes(base, lambda n: "worksheets" in n)))
    return out


@pytest.mark.parametrize("label, data", mutations(), ids=lambda v: v if isinstance(v, str) else "")
def test_a_package_that_opens_saves_after_an_edit(label, data):
    try:
        w = qx.Workbook.open(data)
    except qx.XlsxError:
        return
    w.set("S", "B2", "5")
    w.set_style("S", "A1:A2", bold=True)
    saved = w.save()
    again = qx.Workbook.open(saved)
    assert again.value("S", "B2") == 5


# ---- round trips over the corpora


def corpus_sample():
    files = []
    for folder in ("excel", "poi", "calc"):
        paths = sorted(p for p in (SHARED / folder).glob("*.xls[xm]") if p.stat().st_size < 400_000)
        files += paths[:: max(1, len(paths) // 45)]
    return files


def first_text_or_number(ws):
    for row in ws.iter_rows(max_row=60, max_col=20):
        for c in row:
            if isinstance(c.value, (int, float, str)) and not str(c.value).startswith("="):
                return c
    return None


def font_of(c):
    """Name, size and colour; an RGB colour without its alpha byte, which the model does not keep,
    and no colour taken as theme colour 1, the text colour a workbook without styles gets."""
    f, color = c.font, c.font.color
    if color is None:
        shown = 1
    elif color.type == "rgb":
        shown = color.rgb[-6:] if isinstance(color.rgb, str) else None
    else:
        shown = color.theme if color.type == "theme" else color.indexed
    return f.name, f.sz, shown


@pytest.mark.parametrize("path", corpus_sample(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_bold_and_undo_leave_the_rest_as_it_was(path):
    data = path.read_bytes()
    try:
        w = qx.Workbook.open(data)
        before = load(data)
    except Exception:
        pytest.skip("not read by one of the two")
    names = w.sheet_names
    if not names or names[0] not in before.sheetnames:
        pytest.skip("no worksheet first")
    sheet = names[0]
    ws = before[sheet]
    if ws.__class__.__name__ != "Worksheet":
        pytest.skip("not a worksheet")
    target = first_text_or_number(ws)
    if target is None:
        pytest.skip("no cell to bold")
    address = target.coordinate
    try:
        applied = w.set_style(sheet, address, bold=True).applied
    except (qx.XlsxError, ValueError):
        pytest.skip("sheet not editable")
    after = load(w.save())[sheet]
    c = after[address]
    assert c.font.b or not applied
    assert font_of(c) == font_of(target) and c.font.i == target.font.i
    assert c.number_format == target.number_format
    for r, dim in ws.row_dimensions.items():
        now = after.row_dimensions[r]
        assert (now.outline_level, bool(now.hidden)) == (dim.outline_level, bool(dim.hidden)), r
    w.undo()
    undone = load(w.save())[sheet][address]
    assert font_of(undone) == font_of(target) and undone.font.b == target.font.b
    styled = [(k, d) for k, d in ws.column_dimensions.items() if d.style_id and d.font != before._fonts[0]]
    if styled:
        letter, dim = styled[0]
        cell = f"{letter}{ws.max_row + 1}"
        if w.set(sheet, cell, "7").applied:
            typed = load(w.save())[sheet][cell]
            assert (typed.font.name, typed.font.sz) == (dim.font.name, dim.font.sz)


# ---- the round trip read back by other readers


def bold_and_undo(data):
    """The workbook bolded at A1 of its first sheet and saved, then undone and saved; none when
    it does not open or the sheet takes no edit."""
    try:
        w = qx.Workbook.open(data)
        sheet = w.sheet_names[0]
        w.set_style(sheet, "A1", bold=True)
    except (qx.XlsxError, ValueError, IndexError):
        return None
    bolded = w.save()
    w.undo()
    return w, bolded, w.save()


def calamine_values(data):
    import python_calamine
    book = python_calamine.CalamineWorkbook.from_filelike(io.BytesIO(data))
    return {name: book.get_sheet_by_name(name).to_python(skip_empty_area=False) for name in book.sheet_names}


def a1(row, col):
    letters = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{row + 1}"


def value_changes(before, after):
    """[(sheet, a1, before, after)] of the cells whose values differ, a missing cell read as ''."""
    out = []
    for name in sorted(set(before) | set(after)):
        a, b = before.get(name), after.get(name)
        if a is None or b is None:
            out.append((name, None, a is not None, b is not None))
            continue
        for r in range(max(len(a), len(b))):
            ra, rb = a[r] if r < len(a) else [], b[r] if r < len(b) else []
            for c in range(max(len(ra), len(rb))):
                va, vb = ra[c] if c < len(ra) else "", rb[c] if c < len(rb) else ""
                if va != vb:
                    out.append((name, a1(r, c), va, vb))
    return out


def recomputed(w, change):
    """Whether a change is a formula's result computed where the file held none, or a number
    computed again to within its last bits (a spilled one too): what the recalculation after the
    edit gives, not what the save lost."""
    sheet, address, was, now = change
    if address is None:
        return False
    if isinstance(was, float) and isinstance(now, float) and math.isclose(was, now, rel_tol=1e-12):
        return True
    return was == "" and w.formula(sheet, address) is not None


@pytest.mark.parametrize("path", corpus_sample(), ids=lambda p: f"{p.parent.name}/{p.name}")
def test_bold_and_undo_keep_every_value_as_calamine_reads_it(path):
    data = path.read_bytes()
    try:
        source = calamine_values(data)
    except Exception:
        pytest.skip("not read by calamine")
    done = bold_and_undo(data)
    if done is None:
        pytest.skip("not opened or not editable")
    w, bolded, undone = done
    for saved in (bolded, undone):
        assert [c for c in value_changes(source, calamine_values(saved)) if not recomputed(w, c)] == []


def libreoffice_csv(inputs, out_dir):
    """{input name: {sheet: rows}} of every sheet of each input as LibreOffice shows it, its
    cached results as they stand."""
    from write_oracles import _NEVER_RECALCULATE
    profile = pathlib.Path(out_dir) / "profile"
    settings = profile / "user" / "registrymodifications.xcu"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text(_NEVER_RECALCULATE)
    # comma, quote, UTF-8, from line 1, as shown, every sheet to a file of its own
    subprocess.run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--norestore",
                    "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1",
                    "--outdir", str(out_dir), *map(str, inputs)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    out = {}
    for p in inputs:
        stem = pathlib.Path(p).stem
        for f in pathlib.Path(out_dir).glob(f"{stem}-*.csv"):
            with open(f, newline="", encoding="utf-8", errors="replace") as text:
                out.setdefault(pathlib.Path(p).name, {})[f.stem[len(stem) + 1:]] = list(csv.reader(text))
    return out


LIBREOFFICE_SAMPLE = 6


@pytest.mark.skipif(not shutil.which("soffice"), reason="LibreOffice not installed")
def test_bold_and_undo_keep_every_sheet_as_libreoffice_shows_it():
    files = corpus_sample()
    picked, books = [], {}
    for folder in ("excel", "poi", "calc"):
        # the first few of each corpus that open and edit, without formulas: their values are
        # the file's whatever the recalculation after the edit computes
        for path in [p for p in files if p.parent.name == folder]:
            if len([p for p in picked if p.parent.name == folder]) == LIBREOFFICE_SAMPLE // 3:
                break
            data = path.read_bytes()
            if b"<f" in b"".join(zipfile.ZipFile(io.BytesIO(data)).read(n) for n in
                                 zipfile.ZipFile(io.BytesIO(data)).namelist() if n.startswith("xl/worksheets/")):
                continue
            done = bold_and_undo(data)
            if done is not None:
                picked.append(path)
                books[path] = done
    assert len(picked) == LIBREOFFICE_SAMPLE
    with tempfile.TemporaryDirectory() as d:
        inputs = []
        for i, path in enumerate(picked):
            _, bolded, undone = books[path]
            for label, body in (("source", path.read_bytes()), ("bolded", bolded), ("undone", undone)):
                name = pathlib.Path(d) / f"b{i}{label}.xlsx"
                name.write_bytes(body)
                inputs.append(name)
        shown = libreoffice_csv(inputs, pathlib.Path(d) / "csv")
    for i, path in enumerate(picked):
        source = shown.get(f"b{i}source.xlsx")
        assert source, path.name
        for label in ("bolded", "undone"):
            assert shown.get(f"b{i}{label}.xlsx") == source, (path.name, label)
