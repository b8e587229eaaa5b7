"""Structural edits against LibreOffice headless: the same insertions, deletions, renames and sheet
edits applied to the same workbook there (through UNO, every scenario in one office process,
structure_libreoffice.py) and by the StructureBook test class; the formulas, values, defined names
and merges LibreOffice stores are read back with openpyxl and compared with ours. Formulas are
compared in the form our printer writes, so spacing and letter case of function names do not
count. Every difference found is listed in INTENDED with its reason; any other fails, and so does
a listed one that no longer occurs."""

import io
import json
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import _qx_boundary_testing as t

SYSTEM_PYTHON = "/usr/bin/python3"

SCENARIOS = {
    "insert_inside": [["insert_rows", 0, 9, 3]],
    "delete_inside": [["delete_rows", 0, 7, 3]],
    "delete_band": [["delete_rows", 0, 4, 10]],
    "delete_column": [["delete_columns", 0, 1, 1]],
    "insert_columns": [["insert_columns", 0, 0, 2]],
    "rows_mixed": [["insert_rows", 0, 0, 1], ["delete_rows", 0, 20, 2], ["insert_rows", 1, 4, 2]],
    "columns_mixed": [["insert_columns", 0, 2, 1], ["delete_columns", 0, 0, 2], ["insert_columns", 1, 1, 3]],
    "edited_middle_sheet": [["insert_rows", 1, 0, 2], ["delete_columns", 1, 3, 1]],
    "rename": [["rename_sheet", 0, "Sales Data"]],
    "rename_quoted": [["rename_sheet", 0, "2024"], ["rename_sheet", 1, "Bob's"], ["rename_sheet", 2, "R1C1"]],
    "rename_plain": [["rename_sheet", 1, "Other"]],
    "insert_sheet": [["insert_sheet", 1, "Fresh"], ["insert_rows", 2, 0, 2]],
    "remove_sheet": [["remove_sheet", 1]],
    "delete_then_insert": [["delete_rows", 0, 11, 3], ["insert_rows", 0, 11, 1]],
    "merge_end_deleted": [["delete_rows", 0, 11, 3]],
}

# (scenario, sheet or "name" or "merges", cell, defined name or sheet) -> why we differ.
REMOVED_SHEET = ("a formula naming a removed sheet keeps the name as written (an undo puts the sheet back and "
                 "the reference holds again; it evaluates to #REF! meanwhile); LibreOffice writes #REF!")
REVIVED = ("a reference a deletion turned into #REF! stays #REF!; LibreOffice remembers where the deleted "
           "cell was and gives the reference back when a later insertion covers that row")
MERGE_END = ("a merge that loses its first or last row to a deletion is removed, as merges take their corners "
             "with them; LibreOffice shortens it")
THREE_D_MOVES = ("a three-dimensional reference follows an edit of any sheet it spans; LibreOffice moves it only "
                 "when every sheet of the span is edited")
THREE_D_QUOTES = ("a renamed end of a three-dimensional prefix is quoted with the whole prefix, 'Sales Data:Summary'!; "
                  "LibreOffice quotes that name alone, 'Sales Data':Summary!, which our parser does not read")
# Values not compared: three-dimensional references do not evaluate in this engine (#REF!).
THREE_D = re.compile(r"('[^']*:[^']*'|[A-Za-z_][A-Za-z0-9_.]*:[A-Za-z_][A-Za-z0-9_.]*)!")
INTENDED = {
    ("insert_columns", "Summary", "B4"): THREE_D_MOVES,
    ("rows_mixed", "Summary", "B4"): THREE_D_MOVES,
    ("edited_middle_sheet", "Summary", "B4"): THREE_D_MOVES,
    ("insert_sheet", "Summary", "B4"): THREE_D_MOVES,
    ("rename", "Summary", "B4"): THREE_D_QUOTES,
    ("rename_quoted", "R1C1", "B4"): THREE_D_QUOTES,
    ("remove_sheet", "Data", "H8"): REMOVED_SHEET,
    ("remove_sheet", "Summary", "B1"): REMOVED_SHEET,
    ("remove_sheet", "name", "Block"): REMOVED_SHEET,
    ("delete_then_insert", "Data", "H2"): REVIVED,
    ("delete_then_insert", "Data", "H11"): REVIVED,
    ("delete_then_insert", "value", "Data!H2"): REVIVED,
    ("delete_then_insert", "value", "Data!H11"): REVIVED,
    ("delete_then_insert", "merges", "Data"): MERGE_END,
    ("merge_end_deleted", "merges", "Data"): MERGE_END,
}


def workbook_bytes():
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    mine = wb.create_sheet("My Data")
    summary = wb.create_sheet("Summary")
    for r in range(1, 31):
        for c in range(1, 6):
            data.cell(r, c, r * 10 + c)
            mine.cell(r, c, r + c)
    formulas = {
        "H1": "=SUM(A1:A20)", "H2": "=$B$12", "H3": "=A5+B6", "H4": "=SUM(A10:C12)", "H5": "=SUM(B:B)",
        "H6": "=SUM(12:14)", "H7": "=SUM($A$1:$A$30)", "H8": "='My Data'!A5*2", "H9": "=SUM(A7:A9)",
        "H10": "=AVERAGE(C8:E25)", "H11": "=A12", "H12": "=COUNT(C:E)", "H13": "=Summary!B2",
        "H14": "=SUM(A$10:$C13)", "H15": "=IF(A1>5,B$20,C21)", "H16": "=INDEX(A1:E30,3,2)",
    }
    for cell, text in formulas.items():
        data[cell] = text
    mine["H1"] = "=Data!A10"
    mine["H2"] = "=SUM(Data!A5:A15)"
    mine["H3"] = "=SUM(Data!B:B)+A3"
    mine["H4"] = "=Data!$C$8"
    mine["H5"] = "=SUM(Data!A8:B9)"
    mine["H6"] = "=SUM(A1:E5)"
    summary["B1"] = "=SUM('My Data'!A1:E30)"
    summary["B2"] = "=Data!H1*2"
    summary["B3"] = "=Data!A30"
    summary["B4"] = "=SUM(Data:Summary!A1)"
    wb.defined_names["Totals"] = DefinedName("Totals", attr_text="Data!$H$1:$H$5")
    wb.defined_names["Block"] = DefinedName("Block", attr_text="'My Data'!$A$10:$C$12")
    data.merge_cells("J2:K3")
    data.merge_cells("J10:J14")
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


def has_uno():
    if not shutil.which("soffice") or not Path(SYSTEM_PYTHON).exists():
        return False
    return subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def stored():
    if not has_uno():
        pytest.skip("LibreOffice with its Python-UNO bridge is not installed")
    data = workbook_bytes()
    tmp = Path(tempfile.mkdtemp(prefix="qx-structure-lo-"))
    (tmp / "source.xlsx").write_bytes(data)
    spec = {"source": str(tmp / "source.xlsx"), "out_dir": str(tmp / "out"),
            "scenarios": [{"name": n, "ops": ops} for n, ops in SCENARIOS.items()]}
    (tmp / "spec.json").write_text(json.dumps(spec))
    subprocess.run([SYSTEM_PYTHON, str(Path(__file__).with_name("structure_libreoffice.py")), str(tmp / "spec.json")],
                   check=True, timeout=600)
    yield data, tmp / "out"
    shutil.rmtree(tmp, ignore_errors=True)


def differences(name, data, out):
    book = t.StructureBook(data)
    assert book.apply([tuple(op) for op in SCENARIOS[name]])
    found = {}
    theirs = openpyxl.load_workbook(out / f"{name}.xlsx")
    values = openpyxl.load_workbook(out / f"{name}.xlsx", data_only=True)
    assert [ws.title for ws in theirs.worksheets] == book.sheet_names()
    ours, our_values = book.formulas(), book.values()
    for ws in theirs.worksheets:
        lo_formulas = {c.coordinate: t.canonical_formula(c.value[1:]) for row in ws.iter_rows() for c in row
                       if isinstance(c.value, str) and c.value.startswith("=")}
        for cell in set(lo_formulas) | set(ours[ws.title]):
            if lo_formulas.get(cell) != ours[ws.title].get(cell):
                found[(name, ws.title, cell)] = (ours[ws.title].get(cell), lo_formulas.get(cell))
        for row in values[ws.title].iter_rows():
            for c in row:
                if THREE_D.search(ours[ws.title].get(c.coordinate, "")):
                    continue
                mine = our_values[ws.title].get(c.coordinate)
                same = mine == c.value or (isinstance(c.value, (int, float)) and isinstance(mine, float)
                                           and abs(mine - c.value) <= 1e-9 * max(1.0, abs(mine)))
                if c.value is not None and not same:
                    found[(name, "value", f"{ws.title}!{c.coordinate}")] = (mine, c.value)
        lo_merges = sorted(str(r) for r in ws.merged_cells.ranges)
        if lo_merges != sorted(book.merges()[ws.title]):
            found[(name, "merges", ws.title)] = (book.merges()[ws.title], lo_merges)
    our_names = {n: f for n, f, _ in book.defined_names()}
    for n, dn in theirs.defined_names.items():
        if our_names.get(n) != dn.attr_text:
            found[(name, "name", n)] = (our_names.get(n), dn.attr_text)
    return found


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_same_as_libreoffice(stored, name):
    data, out = stored
    found = differences(name, data, out)
    intended = {k for k in INTENDED if k[0] == name}
    unexpected = {k: v for k, v in found.items() if k not in intended}
    assert not unexpected, unexpected
    assert set(found) == intended, intended - set(found)
