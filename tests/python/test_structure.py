"""Structural edits through the test module's StructureBook: random histories of row, column,
merge and sheet edits with undo and redo, each update read by npm yjs into the same document as
ours, and undoing everything back to the workbook as opened; refusals of bad input that change
nothing."""

import io
import json
import os
import random
import shutil
import struct
import subprocess
from pathlib import Path

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

import _qx_boundary_testing as t
import _quorvane_xlsx as qx

ROOT = Path(__file__).resolve().parents[2]


def canon(v):
    """The canonical text yjs_canon.js writes for a document value."""
    if v is None:
        return "n"
    if isinstance(v, bool):
        return "t" if v else "f"
    if isinstance(v, float):
        return "d" + struct.pack(">d", v).hex()
    if isinstance(v, int):
        return "i" + str(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    if isinstance(v, bytes):
        return "b" + v.hex()
    if isinstance(v, list):
        return "[" + ",".join(canon(x) for x in v) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + canon(v[k]) for k in sorted(v)) + "}"


def live(doc):
    """The document as the workbook reads it. What an undo leaves on purpose is left out: the
    structure generation only grows, a sheet's map stays in "xlsx:sheets" when its key leaves the
    order (so that an undo can bring the same key back), and a formula cell's cached value is the
    one the workbook held when the cell was last written."""
    meta = {k: v for k, v in doc["xlsx"].items() if k != "structureGeneration"}
    sheets = {}
    for key in doc["xlsx:sheet-order"]:
        sheet = dict(doc["xlsx:sheets"][key])
        sheet["contents"] = {cell: c[:2] if len(c) == 3 else c for cell, c in sheet["contents"].items()}
        sheets[key] = sheet
    return {"xlsx": meta, "xlsx:cell-formats": doc["xlsx:cell-formats"], "xlsx:sheet-order": doc["xlsx:sheet-order"],
            "xlsx:sheets": sheets}


@pytest.fixture(scope="module")
def yjs():
    node = shutil.which("node")
    if not node:
        pytest.skip("node is not installed")
    env = dict(os.environ, NODE_PATH=str(ROOT / "node_modules"))
    proc = subprocess.Popen([node, str(Path(__file__).with_name("yjs_canon.js"))], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)

    def read(updates):
        proc.stdin.write(json.dumps([u.hex() for u in updates]) + "\n")
        proc.stdin.flush()
        return proc.stdout.readline().rstrip("\n")

    yield read
    proc.stdin.close()
    proc.wait(timeout=60)


def workbook_bytes():
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    other = wb.create_sheet("My Data")
    wb.create_sheet("Summary")
    for r in range(1, 13):
        for c in range(1, 5):
            data.cell(r, c, r * 10 + c)
            other.cell(r, c, r + c / 10)
    data["F1"] = "=SUM(A1:A12)"
    data["F2"] = "=$B$5*2"
    data["F3"] = "='My Data'!A3+Summary!B1"
    data["F4"] = "=SUM(B:B)"
    data["F5"] = "=COUNT(3:5)"
    other["F1"] = "=Data!A1:A4"
    other["F2"] = "=SUM(Data!C2:D9)+A1"
    wb["Summary"]["B1"] = "=SUM('My Data'!A1:D12)"
    wb["Summary"]["B2"] = "=Data!F1&\"Data!A1\""
    data.merge_cells("H2:I3")
    data.merge_cells("H6:H9")
    other.merge_cells("B14:C14")
    data["K1"].hyperlink = "#'My Data'!B4"
    data.column_dimensions["C"].width = 20
    data.row_dimensions[4].height = 30
    wb.defined_names["Totals"] = DefinedName("Totals", attr_text="Data!$F$1:$F$5")
    wb.defined_names["Mine"] = DefinedName("Mine", attr_text="'My Data'!$A$1:$B$3")
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


def random_step(rng, book):
    sheets = len(book.sheet_names())
    s = rng.randrange(sheets)
    at, n = rng.randrange(12), 1 + rng.randrange(3)
    kind = rng.randrange(9)
    if kind == 0:
        return [("insert_rows", s, at, n)]
    if kind == 1:
        return [("delete_rows", s, at, n)]
    if kind == 2:
        return [("insert_columns", s, rng.randrange(8), n)]
    if kind == 3:
        return [("delete_columns", s, rng.randrange(8), n)]
    if kind == 4:
        return [("add_merge", s, f"H{at + 1}:I{at + n + 1}")]
    if kind == 5:
        return [("insert_sheet", rng.randrange(sheets + 1), f"New {rng.randrange(1000)}")]
    if kind == 6:
        return [("remove_sheet", rng.randrange(sheets))]
    if kind == 7:
        return [("rename_sheet", s, rng.choice(["Renamed", "It's here", "2024", "R1C1", "Q1_x"]) + str(rng.randrange(99)))]
    return [("insert_rows", s, at, n), ("delete_columns", s, 0, 1)]


def test_histories_match_yjs_and_undo_back_to_the_start(yjs):
    data = workbook_bytes()
    for seed in range(6):
        rng = random.Random(seed)
        book = t.StructureBook(data)
        start = book.snapshot()
        start_doc = live(book.document())
        initial = book.initial_state()
        done = 0
        for step in range(14):
            choice = rng.randrange(10)
            if choice < 7:
                try:
                    if book.apply(random_step(rng, book)):
                        done += 1
                except qx.XlsxError:
                    pass
            elif choice < 9:
                done -= book.undo()
            else:
                done += book.redo()
            assert yjs([initial, *book.updates()]) == canon(book.document()), (seed, step)
        while book.undo():
            pass
        assert book.same_as(start), seed
        assert live(book.document()) == start_doc, seed


def test_references_follow_an_insertion():
    book = t.StructureBook(workbook_bytes())
    assert book.apply([("insert_rows", 0, 2, 3)])
    f = book.formulas()
    assert f["Data"]["F1"] == "SUM(A1:A15)"
    assert f["Data"]["F2"] == "$B$8*2"
    assert f["Data"]["F7"] == "SUM(B:B)"  # the cell moved down with its row
    assert f["Data"]["F8"] == "COUNT(6:8)"
    assert f["My Data"]["F2"] == "SUM(Data!C2:D12)+A1"
    assert sorted(book.merges()["Data"]) == ["H2:I6", "H9:H12"]  # an insertion inside a merge lengthens it
    assert ("Totals", "Data!$F$1:$F$8", None) in book.defined_names()
    assert book.apply([("rename_sheet", 0, "Sales Data")])
    f = book.formulas()
    assert f["Summary"]["B2"] == "'Sales Data'!F1&\"Data!A1\""
    assert f["My Data"]["F2"] == "SUM('Sales Data'!C2:D12)+A1"


@pytest.mark.parametrize(
    "ops, message",
    [
        ([("insert_rows", 7, 0, 1)], "sheet 7 out of range"),
        ([("insert_rows", 0, 1048576, 1)], "row operation exceeds sheet bounds"),
        ([("delete_columns", 0, 0, 0)], "column operation count must be positive"),
        ([("insert_rows", 0, 0, 1048566)], "row insertion would push cells off the sheet"),
        ([("rename_sheet", 1, "summary")], "duplicate sheet name: Summary"),
        ([("insert_sheet", 0, "x" * 32)], 'invalid sheet name: "' + "x" * 32 + '"'),
        ([("rename_sheet", 0, "a[b]")], 'invalid sheet name: "a[b]"'),
        ([("insert_sheet", 9, "Later")], "sheet index 9 out of range"),
        ([("add_merge", 0, "B2:A1")], None),  # the range is ordered as it is read: a merge, not a refusal
    ],
)
def test_refusals_change_nothing(ops, message):
    book = t.StructureBook(workbook_bytes())
    start = book.snapshot()
    doc = book.document()
    if message is None:
        assert book.apply(ops)
        return
    with pytest.raises(qx.XlsxError) as raised:
        book.apply(ops)
    assert str(raised.value) == message
    assert book.same_as(start)
    assert book.document() == doc
    assert book.updates() == []


def test_the_only_sheet_stays():
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    buf = io.BytesIO()
    wb.save(buf)
    book = t.StructureBook(buf.getvalue())
    start = book.snapshot()
    with pytest.raises(qx.XlsxError, match="a workbook must keep at least one sheet"):
        book.apply([("remove_sheet", 0)])
    assert book.same_as(start)
