"""A saved workbook keeps everything its user did not change: every corpus workbook edited
(formats, new cells and texts, an array write undone, a table header renamed) and saved reads
back in openpyxl and in LibreOffice as the original does but for what the edits named; and small
workbooks for each way a save used to change what it was not asked to."""

import csv
import io
import json
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import openpyxl
import pytest

import _qx_boundary_testing as testing
import _quorvane_xlsx as qx
import fidelity_oracle
import write_oracles
from xlsx_fixture import build

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "recalc"))
import differential_lo as lo  # noqa: E402


def test_openpyxl_reads_an_edited_save_as_the_original_but_for_the_edits(fresh_corpus):
    fresh_corpus.wait(fresh_corpus.written)
    read = fresh_corpus.full_reading
    mismatches, compared = [], 0
    for original, saved, plan in fresh_corpus.fidelity:
        if "failed" in read(original):
            continue
        compared += 1
        # openpyxl takes the escapes of an inline string as written: the new texts are checked
        # through our own reading and LibreOffice's.
        diffs = list(fidelity_oracle.differences(read(original), read(saved), plan, texts=False))
        if diffs:
            mismatches.append((original.name, diffs))
        again = qx.Workbook.open(saved.read_bytes())
        for at, value in plan["new"].items():
            assert again.value(plan["sheet"], at) == value, (original.name, at)
    assert compared > 400
    assert sum(1 for *_, plan in fresh_corpus.fidelity if plan["header"]) > 10
    assert not mismatches, write_oracles.report(mismatches)


@pytest.mark.skipif(not shutil.which("soffice"), reason="LibreOffice is not installed")
def test_libreoffice_reads_an_edited_save_as_the_original_but_for_the_edits(fresh_corpus):
    fresh_corpus.wait(fresh_corpus.converted)
    lo, read = fresh_corpus.libreoffice, fresh_corpus.full_reading
    mismatches, compared = [], 0
    for original, saved, plan in fresh_corpus.fidelity:
        lo_original, lo_saved = lo.get(str(original)), lo.get(str(saved))
        if not lo_original or "failed" in read(lo_original):
            continue
        assert lo_saved and "failed" not in read(lo_saved), saved.name
        compared += 1
        diffs = list(fidelity_oracle.differences(read(lo_original), read(lo_saved), plan, texts=False))
        if diffs:
            mismatches.append((original.name, diffs))
    assert compared > 400
    assert not mismatches, write_oracles.report(mismatches)


def formats(wb):
    s = wb.add_worksheet("S")
    authored = {
        "A1": {"pattern": 4, "bg_color": "#FFFF00"},  # lightGray
        "A2": {"pattern": 18, "fg_color": "#00FF00"},  # gray0625
        "A3": {"diag_type": 3, "diag_border": 1, "left": 5},
        "A4": {"rotation": 45, "indent": 2, "align": "left"},
        "A5": {"font_script": 1},
        "A6": {"locked": False, "hidden": True},
        "A7": {"underline": 2, "font_name": "Arial", "font_size": 9},
        "A8": {"border": 8, "border_color": "#FF0000"},  # mediumDashed
    }
    for at, f in authored.items():
        s.write(at, "x", wb.add_format(f))
    s.write("A9", "plain")
    s.set_column("C:C", 12, wb.add_format({"italic": True}))


FORMATS = build(formats)
CELLS = [f"A{r}" for r in range(1, 11)] + ["C4"]


def styles_of(path, original=False, want=None):
    """Full styles of CELLS. openpyxl gives a position that holds no cell no style, where the
    application shows its column's: the original's empty C4 reads as its column's format, and
    a save's, which no patch touched, as what `want` says of it."""
    ws = openpyxl.load_workbook(path)["S"]
    held = (4, 3) in ws._cells
    out = {a: fidelity_oracle.full_style(ws[a]) for a in CELLS}
    if original:
        out["C4"] = json.loads(json.dumps(out["A9"]))
        out["C4"]["font"][3] = True
    elif not held:
        out["C4"] = want["C4"]
    return out


def style_items(data):
    """The fonts, fills, borders and cellXfs items of a package's styles part, as written."""
    text = zipfile.ZipFile(io.BytesIO(data)).read("xl/styles.xml").decode()
    return {name: re.findall(rf"<{item}\b.*?(?:/>|</{item}>)", re.search(rf"<{name}\b.*?</{name}>", text).group(0))
            for name, item in (("fonts", "font"), ("fills", "fill"), ("borders", "border"), ("cellXfs", "xf"))}


@pytest.mark.parametrize(
    "patch, named",
    [
        ({"bold": True}, lambda s: s["font"].__setitem__(2, True)),
        ({"italic": True}, lambda s: s["font"].__setitem__(3, True)),
        ({"horizontal_alignment": "center"}, lambda s: s["align"].__setitem__(0, "center")),
        ({"fill_color": "#123456"}, lambda s: s.__setitem__("fill", ["pattern", "solid", ["rgb", "FF123456", 0.0], None])),
    ],
)
def test_a_patch_changes_only_what_it_names(tmp_path, patch, named):
    """Fills of every pattern, diagonal and dashed borders, rotation and indent, superscript,
    double underline and cell protection stay as authored beside the patched attribute, in
    openpyxl and in LibreOffice and after a second save; the authored style items keep their
    bytes; a cell without a style starts from the workbook's default format and an empty
    position in a styled column from the column's."""
    original = tmp_path / "original.xlsx"
    original.write_bytes(FORMATS)
    w = qx.Workbook.open(FORMATS)
    assert any([w.set_style("S", at, **patch).applied for at in CELLS])
    saved = tmp_path / "saved.xlsx"
    saved.write_bytes(w.save())
    want = styles_of(original, True)
    for style in want.values():
        named(style)
    assert styles_of(saved, want=want) == want
    items, authored = style_items(saved.read_bytes()), style_items(FORMATS)
    for name, list_ in authored.items():
        assert items[name][:len(list_)] == list_, name

    again = qx.Workbook.open(saved.read_bytes())
    assert again.set_style("S", "A1:A10", strikethrough=True).applied
    twice = tmp_path / "twice.xlsx"
    twice.write_bytes(again.save())
    for at, style in styles_of(twice, want=want).items():
        if at != "C4":
            style["font"][5] = None
        assert style == want[at], at

    if shutil.which("soffice"):
        lo = dict(write_oracles.libreoffice_convert([original, saved], tmp_path / "lo"))
        lo_want = styles_of(lo[str(original)], True)
        for style in lo_want.values():
            named(style)
        assert styles_of(lo[str(saved)], want=lo_want) == lo_want


def test_cells_without_a_style_start_from_the_default_format():
    w = qx.Workbook.open(FORMATS)
    w.set_style("S", "A9:B9", bold=True)
    w.set_number_format("S", "A10", "0.0")
    ws = openpyxl.load_workbook(io.BytesIO(w.save()))["S"]
    for at in ("A9", "B9", "A10"):
        assert (ws[at].font.name, ws[at].font.sz, ws[at].font.color.theme) == ("Calibri", 11, 1), at
    assert ws["A9"].font.b and not ws["A10"].font.b and ws["A10"].number_format == "0.0"

    # A package without a styles part: the first format does not become every cell's.
    bare = testing.write_fresh(qx.Workbook.open(build(lambda wb: wb.add_worksheet("S").write("A1", 1))))
    with zipfile.ZipFile(io.BytesIO(bare)) as z:
        assert "xl/styles.xml" not in z.namelist() or b"<b/>" not in z.read("xl/styles.xml")
    w = qx.Workbook.open(bare)
    w.set("S", "B1", "2")
    w.set_style("S", "A1", bold=True)
    ws = openpyxl.load_workbook(io.BytesIO(w.save()))["S"]
    assert ws["A1"].font.b and not ws["B1"].font.b and ws["B1"].font.name == ws["A1"].font.name


# Each text with the escaped form a shared strings part gives it.
ESCAPED = {
    "tab\tline\nreturn\rctl\x01\x1f\x0b": "tab&#9;line&#10;return_x000D_ctl_x0001__x001F__x000B_",
    "_x0041_": "_x005F_x0041_",
    "_x005F_x0041_": "_x005F_x005F_x005F_x0041_",
    "a_x005f_b_X0041_": "a_x005F_x005f_b_X0041_",
    "\U0001F600 \u00e9": "_xD83D__xDE00_ \u00e9",
    "_x00e9__x": "_x005F_x00e9__x",
    "xxx_xD83D_": "xxx_xD83D_",
}
TEXTS = list(ESCAPED)


def strings_package():
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    rows = "".join(f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c></row>' for i in range(len(TEXTS)))
    parts = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
        "_rels/.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook {main} xmlns:r="{rel}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
        "</sheets></workbook>",
        "xl/_rels/workbook.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f"<worksheet {main}><sheetData>{rows}</sheetData></worksheet>",
        "xl/sharedStrings.xml": f'<sst {main}>' + "".join(f"<si><t>{t}</t></si>" for t in ESCAPED.values()) + "</sst>",
    }
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, text in parts.items():
            z.writestr(name, text.encode())
    return buf.getvalue()


def test_texts_survive_every_save_and_read_the_same_elsewhere(tmp_path):
    """Control characters and literal escapes: our own save and open cycles give them back
    unchanged, written into shared strings (a fresh package) openpyxl reads them as typed, and
    LibreOffice reads the typed texts of an edited save as typed."""
    w = qx.Workbook.open(strings_package())
    assert [w.value("S", f"A{i + 1}") for i in range(len(TEXTS))] == TEXTS
    for i, text in enumerate(TEXTS):
        w.set("S", f"B{i + 1}", "'" + text)
    for _ in range(3):
        w = qx.Workbook.open(w.save())
        for col in "AB":
            assert [w.value("S", f"{col}{i + 1}") for i in range(len(TEXTS))] == TEXTS, col
    # openpyxl drops every "x005F_" of a shared string and decodes no other escape: it reads
    # texts holding neither as typed.
    fresh = testing.write_fresh(w)
    ws = openpyxl.load_workbook(io.BytesIO(fresh))["S"]
    for i, text in enumerate(TEXTS):
        if not re.search("[\x00-\x1f]|_xD|x005F", text):
            assert ws[f"B{i + 1}"].value == text, text
    if shutil.which("soffice"):
        saved = tmp_path / "saved.xlsx"
        saved.write_bytes(w.save())
        profile = tmp_path / "profile"
        subprocess.run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false,false,false,false,-1", "--outdir",
                        str(tmp_path), str(saved)], capture_output=True, timeout=300)
        rows = list(csv.reader(io.StringIO((tmp_path / "saved-S.csv").read_bytes().decode(), newline="")))
        # LibreOffice reads a carriage return as a line break.
        assert [row[1] for row in rows] == [text.replace("\r", "\n") for text in TEXTS]


def test_the_dimension_follows_the_cells(tmp_path):
    data = build(lambda wb: wb.add_worksheet("S").write_row("A1", [1, 2, 3]))
    w = qx.Workbook.open(data)
    w.set("S", "E20", "far")
    w.set("S", "C1", "")

    def dimension(book):
        sheet = zipfile.ZipFile(io.BytesIO(book.save())).read("xl/worksheets/sheet1.xml").decode()
        return re.search(r'<dimension ref="([^"]+)"/>', sheet).group(1)

    assert dimension(w) == "A1:E20"
    path = tmp_path / "grown.xlsx"
    w.save_path(str(path))
    ws = openpyxl.load_workbook(path, read_only=True)["S"]
    assert [[c.value for c in row] for row in ws.iter_rows(min_row=20, max_row=20)] == [[None] * 4 + ["far"]]
    w.set("S", "E20", "")
    assert dimension(w) == "A1:B1"
    w.set("S", "A1", "")
    w.set("S", "B1", "")
    assert dimension(w) == "A1"


def tables(wb):
    s = wb.add_worksheet("S")
    s.add_table("A1:C3", {"name": "Sales", "columns": [{"header": "Jan"}, {"header": "Feb"}, {"header": "Mar"}],
                          "data": [[1, 2, 3], [4, 5, 6]]})
    s.write_formula("E1", "=SUM(Sales[Jan])", None, 5)
    s.write_formula("E2", "=Sales[[#Headers],[Jan]:[Feb]]", None, "Jan")
    s.write_formula("E3", "=SUM(Sales[[#Data],[Jan]])+COUNTA(Sales[@Feb])", None, 6)
    # A column may stand without its own brackets after a selector, as XlsxWriter writes [@Jan].
    s.write_formula("E4", "=Sales[[#This Row],Jan]*2+ROWS(Sales[Jan])", None, 0)
    s.write_formula("E5", "=Sales[@Jan]", None, 0)
    wb.add_worksheet("O").write_formula("A1", "=SUM(Sales[Jan])*2", None, 10)
    wb.define_name("Janus", "=Sales[Jan]")


FORMULAS = [("S", "E1"), ("S", "E2"), ("S", "E3"), ("S", "E4"), ("S", "E5"), ("O", "A1")]


def formulas_of(w):
    return [w.formula(s, a) for s, a in FORMULAS]


def request(w, op, text):
    step = ({"op": "setFormulas", "formulas": [[text[1:]]]} if op == "setFormulas"
            else {"op": "setCellInputs", "inputs": [[text]]})
    step["target"] = {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1"}}
    return json.loads(w.apply_edits_json(json.dumps({"expectVersion": w.version(), "steps": [step]})))


# Every door that writes a cell, as (name, opens the workbook, writes `typed` into S!A1).
DOORS = [
    ("set", qx.Workbook.open, lambda w, typed: w.set("S", "A1", typed)),
    ("set_many", qx.Workbook.open, lambda w, typed: w.set_many("S", [("A1", typed), ("B2", "7")])),
    ("setCellInputs", qx.Workbook.open, lambda w, typed: request(w, "setCellInputs", typed)),
    ("setFormulas", qx.Workbook.open, lambda w, typed: request(w, "setFormulas", typed)),
    ("accept_proposal", qx.Workbook.open, lambda w, typed: w.accept_proposal(w.propose("bot", [("S", "A1", typed)]).id)),
    ("collaborative", lambda b: qx.Workbook.open_collaborative(b, client_id=7),
     lambda w, typed: w.set("S", "A1", typed)),
]


# (typed, the column's name): a formula typed into a header gives way to its value.
HEADERS = [("January", "January"), ("", "Column1"), ("feb", "feb2"), ("2024", "2024"), ("=1+1", "2"),
           ("=\"Jan \"&\"[x]\"", "Jan [x]")]


@pytest.mark.parametrize("door, typed, name", [
    pytest.param(d, t, n, id=f"{d[0]}-{n}") for d in DOORS for t, n in HEADERS
    if d[0] != "setFormulas" or t.startswith("=")])
def test_a_header_edit_renames_its_column(tmp_path, door, typed, name):
    _, open_book, write = door
    original = build(tables)
    w = open_book(original)
    ref = qx.Workbook.open(original)
    write(w, typed)
    path = tmp_path / "renamed.xlsx"
    w.save_path(str(path))
    book = openpyxl.load_workbook(path)
    ws = book["S"]
    assert [c.name for c in ws.tables["Sales"].tableColumns] == [name, "Feb", "Mar"]
    assert ws["A1"].value == name and ws["A1"].data_type == "s"
    escaped = name.replace("[", "'[").replace("]", "']")
    bare = f",{name}]" if escaped == name else f",[{escaped}]]"
    this_row = f"[@{name}]" if escaped == name else f"[[#This Row],[{escaped}]]"
    want = [f.replace("[Jan]", f"[{escaped}]").replace("[@Jan]", this_row).replace(",Jan]", bare)
            for f in formulas_of(ref)]
    assert formulas_of(w) == want
    # A replica writes the formulas it renames again, typed: one that a legacy reading could
    # give otherwise is saved as a dynamic array. A file holds this row and bare columns in full.
    texts = [v.text if isinstance(v, openpyxl.worksheet.formula.ArrayFormula) else v
             for v in (book[s][a].value for s, a in FORMULAS)]
    filed = [re.sub(r",([^\[\]',]+)\]", r",[\1]]", re.sub(r"\[@([^\[\]]+)\]", r"[[#This Row],[\1]]", f)) for f in want]
    assert texts == ["=" + f for f in filed]
    assert book.defined_names["Janus"].attr_text == f"Sales[{escaped}]"
    assert (w.value("S", "E1"), w.value("S", "E3"), w.value("O", "A1")) == (5, 6, 10)
    assert str(w.value("S", "E5")) == "#VALUE!"  # this row of a cell outside the table, not a name unknown
    w.set("S", "A2", "10")
    assert (w.value("S", "E1"), w.value("O", "A1")) == (14, 28)
    w.undo()
    w.undo()
    assert formulas_of(w) == formulas_of(ref) and w.value("S", "A1") == "Jan"
    table = zipfile.ZipFile(io.BytesIO(w.save())).read("xl/tables/table1.xml")
    assert table == zipfile.ZipFile(io.BytesIO(original)).read("xl/tables/table1.xml")


def test_a_request_renaming_a_column_reports_every_cell_it_rewrote():
    w = qx.Workbook.open(build(tables))
    before = (w.version(), formulas_of(w), w.save())
    guard = {"cells": [[{"value": {"kind": "number", "value": 99}}]]}
    header = {"op": "setCellInputs", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1:B1"}},
              "inputs": [["January", "Feb"]]}
    refused = {"op": "setCellInputs", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "G1"}},
               "inputs": [["1"]], "expect": guard}
    text = json.dumps({"expectVersion": w.version(), "steps": [header, refused]})
    assert json.loads(w.apply_edits_json(text))["ok"] is False
    assert (w.version(), formulas_of(w), w.save()) == before
    text = json.dumps({"expectVersion": w.version(), "steps": [header]})
    preview = json.loads(w.validate_edits_json(text))["previews"][0]
    doc = json.loads(w.apply_edits_json(text))
    cells = [(c["sheetId"], c["a1"]) for c in doc["receipts"][0]["changedCells"]]
    # B1 already holds its name; the formulas naming Jan on both sheets follow A1.
    assert cells == [("sheet:0", a) for a in ("A1", "E1", "E2", "E3", "E4", "E5")] + [("sheet:1", "A1")]
    assert preview["changedCellCount"] == len(cells) and doc["changedSheets"] == ["sheet:0", "sheet:1"]
    assert w.history().undo_depth == 1


def test_replicas_rename_a_column_alike_on_every_road():
    original = build(tables)
    a = qx.Workbook.open_collaborative(original, client_id=21)
    b = qx.Workbook.open_collaborative(original, client_id=22)

    def deliver(source, target, sv):
        target.apply_update(source.diff(sv))

    def agree(name=None):
        name = name or a.value("S", "A1")
        parts = []
        for w in (a, b):
            saved = zipfile.ZipFile(io.BytesIO(w.save()))
            parts.append((saved.read("xl/tables/table1.xml"), formulas_of(w), w.value("O", "A1")))
            assert [c.name for c in openpyxl.load_workbook(io.BytesIO(w.save()))["S"].tables["Sales"].tableColumns] \
                == [name, "Feb", "Mar"]
        assert parts[0] == parts[1]

    sv = b.state_vector()
    a.set("S", "A1", "January")
    deliver(a, b, sv)
    agree("January")
    # A peer's updates taken out of order: the second waits (only its deletions show), and both
    # come in together on the long road.
    sv = b.state_vector()
    a.set("S", "A1", "First")
    first = a.diff(sv)
    sv2 = a.state_vector()
    a.set("S", "B2", "7")
    b.apply_update(a.diff(sv2))
    assert b.apply_update(first).applied
    agree("First")
    # Each replica's own header edits, undone and redone, reach the other (an undo keeps a name
    # the other replica wrote since).
    for w, step, name in ((b, "Second", "Second"), (b, "undo", "First"), (b, "redo", "Second"), (b, "undo", "First"),
                          (a, "undo", "First"), (a, "undo", None), (a, "undo", None), (b, "Jan", "Jan")):
        other = b if w is a else a
        sv = other.state_vector()
        w.set("S", "A1", step) if step not in ("undo", "redo") else getattr(w, step)()
        deliver(w, other, sv)
        agree(name)
    assert formulas_of(a) == formulas_of(qx.Workbook.open(original))


def calculated(wb):
    s = wb.add_worksheet("S")
    s.add_table("A1:E3", {"name": "Sales", "data": [[1, 2], [3, 4]], "columns": [
        {"header": "Jan"}, {"header": "Feb"}, {"header": "Tot", "formula": "=[@Jan]+[@Feb]"},
        {"header": "Share", "formula": "=[@Jan]/SUM([Jan])"},
        {"header": "Q", "formula": "=Sales[@Jan]/SUM(Sales[Jan])"}]})
    s.write_formula("G2", "=SUM([Jan])")  # outside every table: names none


INSIDE = [("S", a) for a in ("C2", "D2", "E2", "C3", "D3", "E3", "G2")]


def inside_of(w):
    return [w.formula(s, a) for s, a in INSIDE]


@pytest.mark.parametrize("door, name", [pytest.param(d, n, id=f"{d[0]}-{n}") for d in DOORS for n in ("Q1", "Q1 [x]")
                                        if d[0] != "setFormulas"])
def test_references_without_their_table_follow_a_renamed_column(tmp_path, door, name):
    _, open_book, write = door
    original = build(calculated)
    w = open_book(original)
    peer = qx.Workbook.open_collaborative(original, client_id=8) if door[0] == "collaborative" else None
    sv = peer.state_vector() if peer else None
    ref = qx.Workbook.open(original)
    write(w, name)
    escaped = name.replace("[", "'[").replace("]", "']")
    bare = f",{name}]" if escaped == name else f",[{escaped}]]"
    want = [f.replace("[Jan]", f"[{escaped}]").replace(",Jan]", bare) for f in inside_of(ref)[:-1]]
    assert inside_of(w) == want + ["SUM([Jan])"]
    if peer:
        peer.apply_update(w.diff(sv))
        assert inside_of(peer) == inside_of(w)
    w.set("S", "A2", "5")
    assert [w.value("S", a) for a in ("C2", "D2", "E2", "D3")] == [5 + w.value("S", "B2"), 5 / 8, 5 / 8, 3 / 8]
    path = tmp_path / "renamed.xlsx"
    w.save_path(str(path))
    ws = openpyxl.load_workbook(path)["S"]
    # Saved as the application writes them: with the table's name, this row in full.
    column = name if escaped == name else f"[{escaped}]"
    assert ws["D2"].value == f"=Sales[[#This Row],[{escaped}]]/SUM(Sales[{escaped}])"
    assert ws["C3"].value == f"=Sales[[#This Row],[{escaped}]]+Sales[[#This Row],[Feb]]"
    parts = ws.tables["Sales"].tableColumns
    assert parts[3].calculatedColumnFormula.attr_text == f"[[#This Row],{column}]/SUM([{escaped}])"
    assert (ws["G2"].value, qx.Workbook.open_recalculated(path.read_bytes()).value("S", "D2")) == ("=SUM([Jan])", 5 / 8)
    w.undo()
    w.undo()
    assert inside_of(w) == inside_of(ref) and w.value("S", "D2") == 0.25


def test_references_without_their_table_follow_their_table_as_it_grows_and_shrinks():
    original = build(calculated)
    book = testing.StructureBook(original)

    def agree(rows):
        values = book.values()["S"]
        assert [values[f"D{r}"] for r in rows] == [values[f"E{r}"] for r in rows]  # as Sales[Jan] reads
        saved = book.save()
        assert openpyxl.load_workbook(io.BytesIO(saved))["S"].tables["Sales"].ref == f"A1:E{rows[-1]}"
        again = qx.Workbook.open_recalculated(saved)
        assert [again.value("S", f"D{r}") for r in rows] == [values[f"D{r}"] for r in rows]
        return [values[f"D{r}"] for r in rows]

    assert agree([2, 3]) == [0.25, 0.75]
    book.apply([("insert_rows", 0, 2, 2)])  # two rows inside the table
    assert agree([2, 5]) == [0.25, 0.75]
    book.apply([("delete_rows", 0, 1, 1)])  # its first data row
    assert book.tables() == {"Sales": "S!A1:E4"} and agree([4]) == [1]
    book.undo()
    book.undo()
    assert agree([2, 3]) == [0.25, 0.75]


@pytest.mark.skipif(lo.soffice() is None, reason="LibreOffice (soffice) is not installed")
def test_libreoffice_reads_a_saved_table_as_we_do(tmp_path):
    cells = [f"{c}{r}" for r in (2, 3) for c in "CDE"]
    paths, ours = [], []
    for i, name in enumerate(["Q1", "Q1 [x]"]):
        w = qx.Workbook.open(build(calculated))
        w.set("S", "A1", name)
        column = name.replace("[", "'[").replace("]", "']")
        w.set("S", "E2", f"=[@Feb]*[@[{column}]]+COUNT([[#Headers],[{column}]:[Feb]])")
        w.set("S", "A3", "7")
        ours.append([w.value("S", a) for a in cells])
        paths.append(tmp_path / f"table{i}.xlsx")
        w.save_path(str(paths[-1]))
    for converted, want in zip(lo.recalculate(paths, tmp_path / "lo"), ours):
        theirs = openpyxl.load_workbook(converted, data_only=True)["S"]
        assert [theirs[a].value for a in cells] == pytest.approx(want)
