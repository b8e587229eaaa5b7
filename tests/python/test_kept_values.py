"""What a full recalculation keeps: a formula the engine cannot evaluate as the application does
(a function the registry lacks, another workbook's cells, the clock when none is given) keeps the
value it holds and is listed among the limited cells, by the last calculation, each edit's
mutation, the read requests and the export; its readers compute from that value.
Checked on small books and over the calculated corpus: a bold and its undo, then a save, leave
every formula cell's cached value as the source had it, or as the engine computes it where it
computes the formula itself."""

import io
import json
import math

import openpyxl
import pytest

import _quorvane_xlsx as qx
import calc_corpus
from xlsx_fixture import build

RANDOM = {"RAND", "RANDBETWEEN", "RANDARRAY"}


def touched(data):
    """The book opened, a bold put on and taken back, saved and opened again."""
    wb = qx.Workbook.open(data)
    sheet = wb.sheet_names[0]
    assert wb.set_style(sheet, "XFD1048576", bold=True).applied
    wb.undo()
    return wb, qx.Workbook.open(wb.save())


def cached_book():
    def fill(wb):
        s = wb.add_worksheet("S")
        s.write_formula("A1", "=TODAY()", None, 45000)
        s.write_formula("A2", "=A1+1", None, 45001)
        s.write_formula("A3", "=_xlfn.NOSUCHFUNCTION(1)", None, 7)
        s.write_formula("A4", "=A3*2", None, 14)
        s.write_formula("A5", "=IFERROR(_xlfn.NOSUCHFUNCTION(1),0)", None, 3)
        s.write_formula("A6", "=NOW()-1", None, 44999.5)
        s.write_formula("A7", "=1+1", None, 5)  # computed: the engine vouches for it
    return build(fill)


def test_full_recalculations_keep_what_the_engine_cannot_vouch_for():
    data = cached_book()
    wb, saved = touched(data)
    want = {"A1": 45000, "A2": 45001, "A3": 7, "A4": 14, "A5": 3, "A6": 44999.5, "A7": 2}
    for book in (wb, saved):
        assert {a: book.value("S", a) for a in want} == want
    loaded = openpyxl.load_workbook(io.BytesIO(wb.save()), data_only=True)["S"]
    assert {a: loaded[a].value for a in want} == want

    kept = ["A1", "A3", "A5", "A6"]  # A5's IFERROR computes 0 where the file holds 3
    assert wb.last_calculation().limited == 4

    wb = qx.Workbook.open(data)
    assert wb.recalculate().limited == 4 and wb.last_calculation().limited == 4
    assert wb.value("S", "A1") == 45000
    # A reader typed now computes from the kept value; with a clock the clock counts. Every
    # edit lists all the kept cells, those it did not reach too.
    m = wb.set("S", "B1", "=A1*2")
    assert wb.value("S", "B1") == 90000 and m.limited == kept
    assert wb.set("S", "C9", "1").limited == kept
    assert wb.set_style("S", "C9", bold=True).limited == kept
    read = json.loads(wb.read_cells_json(json.dumps({"ranges": [{"sheetId": "sheet:0", "range": {
        "kind": "a1", "a1": "A1"}}]})))
    assert [c["a1"] for c in read["calculation"]["limitedCells"]] == kept
    assert export_results(wb) == {a: "limited" for a in kept}
    wb.recalculate(now_serial=46000.25)
    assert (wb.value("S", "A1"), wb.value("S", "A2"), wb.value("S", "B1")) == (46000, 46001, 92000)
    assert wb.last_calculation().limited == 2 and export_results(wb) == {"A3": "limited", "A5": "limited"}
    # A kept cell written over is no longer listed.
    assert wb.set("S", "A3", "2", now_serial=46000.25).limited == ["A5"]


def export_results(wb):
    """{a1: formulaResult} of the formula cells the export marks, and its diagnostic."""
    doc = json.loads(wb.export_structured_json("{}"))["content"]
    marked = {c["anchor"]["a1"]: c["formulaResult"] for c in doc["sheets"][0]["cells"]
              if c["formula"] and c["formulaResult"] in ("limited", "cycle")}
    assert any(d["code"] == "calculation-failure" for d in doc["diagnostics"]) == bool(marked)
    return marked


def test_a_fresh_clock_formula_without_a_clock_is_an_error():
    wb = qx.Workbook.open(cached_book())
    wb.set("S", "C1", "=TODAY()")
    assert isinstance(wb.value("S", "C1"), qx.CellError) and wb.value("S", "C1").code == "#VALUE!"
    wb.set("S", "C2", "=C1")
    wb.recalculate()
    assert wb.value("S", "C1").code == "#VALUE!"
    # It holds what it computes: nothing is kept there.
    assert "C1" not in wb.set("S", "C3", "1").limited


def test_other_workbooks_cells_keep_their_cached_values():
    def fill(wb):
        s = wb.add_worksheet("S")
        s.write_formula("A1", "='[1]Other Book'!B2+1", None, 41)
        s.write_formula("A2", "=A1+1", None, 42)
        s.write_formula("A3", "=Missing!B2", None, 1)
    wb, saved = touched(build(fill))
    assert [saved.value("S", a) for a in ("A1", "A2")] == [41, 42]
    # A sheet of this workbook that is not there is no other workbook's: #REF! as computed.
    assert saved.value("S", "A3").code == "#REF!"


def formula_cells(data):
    """[(sheet, a1)] of every formula cell and every cell of an array formula's range."""
    _, sheets = calc_corpus.stripped_package(data)
    out = []
    for sheet, found in sheets:
        for address, ref in found.items():
            out.extend((sheet, a) for a in ([address] if not ref else
                                              [calc_corpus.a1(r, c) for r, c in calc_corpus.range_cells(ref)]))
    return out


def random_reach(cells):
    """The keys of cells that call a random function or read one that does."""
    marked = [c for c in cells if c.functions & RANDOM]
    reach = {c.key for c in marked}
    for c in cells:
        c.state = "volatile" if c.key in reach else "agree"
    calc_corpus.settle_pending(cells)
    return reach | {c.key for c in cells if c.state == "pending"}


@pytest.mark.parametrize("path", sorted(calc_corpus.CORPUS.rglob("*.xlsx")), ids=lambda p: p.name)
def test_calc_corpus_keeps_cached_values_through_an_undone_bold(path):
    cells = calc_corpus.compare_file(path)
    faithful = {c.key: c.got for c in cells if c.state in ("agree", "differ")}
    skip = random_reach(cells)
    data = path.read_bytes()
    source = qx.Workbook.open(data)
    _, saved = touched(data)
    rel = str(path.relative_to(calc_corpus.CORPUS))
    wrong = []
    for sheet, a in formula_cells(data):
        key = (rel, sheet, a)
        want, got = source.value(sheet, a), saved.value(sheet, a)
        if key in skip or want is None or calc_corpus.same(got, want):
            continue
        # A residue near zero computed from kept inputs (NPV at an IRR) differs in noise only.
        if isinstance(want, float) and isinstance(got, float) and math.isclose(got, want, abs_tol=1e-10):
            continue
        if key in faithful and calc_corpus.same(got, faithful[key]):
            continue
        wrong.append(f"{sheet}!{a}: cached {calc_corpus.show(want)}, saved {calc_corpus.show(got)}")
    assert wrong == []
