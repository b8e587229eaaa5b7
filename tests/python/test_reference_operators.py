"""The intersection (a space between references) and union (a comma inside parentheses) operators:
stored formulas recalculated here and by LibreOffice headless, the cases where the application's
rules hold over LibreOffice's, typed formulas, their dependencies and their saved text."""

import io
import pathlib
import sys

import openpyxl
import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build, plain

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "recalc"))
import differential_lo as lo  # noqa: E402

# LibreOffice and the application agree on these.
AGREED = [
    "=SUM(A1:C3 B2:D4)", "=A1:A3 A2", "=SUM(A1:B2 B2:C3 B1:B5)", "=SUM(A:A 2:2)", "=SUM(left right)",
    "=SUM(T!A1:C3 T!B2:D4)", "=INDEX(A1:C3 B2:D4,1,1)", "=ROW(A1:C3 B2:D4)", "=COLUMN(A1:C3 B2:D4)",
    "=SUM((A1:A3,C1:C3))", "=SUM((A1,B1),C1)", "=SUM(both)", "=COUNT((A1:A3,C1:C3,E5))", "=COUNTA((A1:B2,D4))",
    "=AVERAGE((A1,B2))", "=AVERAGEA((A1:A3,C1:C3))", "=MAX((A1,E5))", "=MIN((A1,E5))", "=MAXA((A1,E5))",
    "=PRODUCT((A1,B1))", "=SUMSQ((A1,B1))", "=LARGE((A1:A3,C1:C3),2)", "=SMALL((A1:A3,C1:C3),2)",
    "=STDEV((A1:A3,C1:C3))", "=VAR((A1:A3,C1:C3))", "=MEDIAN((A1:A3,C1:C3))", "=SUBTOTAL(9,(A1:A3,C1:C3))",
    "=INDEX((A1:A3,C1:C3),2,1,2)", "=ABS((A1,B1))", "=ROWS((A1:A3,C1:C3))", "=RANK(C2,(A1:A3,C1:C3))",
    "=RANK(A1,both,1)",
]

# Where LibreOffice departs from the application: an empty intersection is #NULL! there (LibreOffice
# gives #REF!), and a reference a function gives intersects like any other (LibreOffice: #VALUE!).
APPLICATION = {
    "=SUM(A1:A3 C1:C3)": "#NULL!",
    "=A1 B2+1": "#NULL!",
    "=SUM(OFFSET(A1,0,0,3,3) B2:D4)": 110,
    '=SUM(INDIRECT("A1:C3") B2:D4)': 110,
    "=SUM(INDEX(A1:C3,0,2) B2:D2)": 22,
    "=INDEX((A1:A3,C1:C3),1,1,3)": "#REF!",
    "=INDEX((A1:A3,C1:C3),1,1,0)": "#VALUE!",
    # An intersection with a union has the areas each of its areas shares with the other side.
    "=SUM((A1:A3,C1:C3) A2:C2)": 44,
    "=COUNT((A1:A3,C1:C3) (A2:C2,B3:C3))": 3,
    "=SUM((A1,C1) B2)": "#NULL!",
    "=(A1:A3,C1:C3) A2:C2": "#VALUE!",
    "=(A1:A3,C1:C3) C2:D2": 23,
    "=ROW((A1,C1) C1:C3)": 1,
}


def book(formulas):
    def fill(wb):
        s, t = wb.add_worksheet("S"), wb.add_worksheet("T")
        for r in range(5):
            for c in range(5):
                s.write_number(r, c, (r + 1) * 10 + c + 1)
                t.write_number(r, c, 100 + r * 10 + c)
        wb.define_name("left", "=S!$A$1:$C$3")
        wb.define_name("right", "=S!$B$2:$D$4")
        wb.define_name("both", "=(S!$A$1:$A$3,S!$C$1:$C$3)")
        for i, f in enumerate(formulas):
            s.write_formula(i, 7, f)
    return build(fill)


@pytest.mark.skipif(lo.soffice() is None, reason="LibreOffice (soffice) is not installed")
def test_stored_formulas_agree_with_libreoffice(tmp_path):
    data = book(AGREED)
    src = tmp_path / "operators.xlsx"
    src.write_bytes(data)
    [converted] = lo.recalculate([src], tmp_path / "lo")
    theirs = openpyxl.load_workbook(converted, data_only=True)["S"]
    ours = qx.Workbook.open_recalculated(data)
    differ = {}
    for i, f in enumerate(AGREED):
        a, b = plain(ours.value("S", f"H{i + 1}")), theirs.cell(i + 1, 8).value
        if a != b and not (isinstance(a, float) and abs(a - b) < 1e-9):
            differ[f] = (a, b)
    assert differ == {}


def test_application_rules_where_libreoffice_departs():
    formulas = list(APPLICATION)
    wb = qx.Workbook.open_recalculated(book(formulas))
    assert {f: plain(wb.value("S", f"H{i + 1}")) for i, f in enumerate(formulas)} == APPLICATION


@pytest.mark.parametrize("typed,value,stored", [
    ("=sum(a1:c3  b2:d4)", 110, "SUM(A1:C3  B2:D4)"),
    ("=SUM( (a1:a3,c1:c3) )", 132, "SUM( (A1:A3,C1:C3) )"),
    ("=COUNT((A1,T!A1:B1))", 3, "COUNT((A1,T!A1:B1))"),
    ("=A1 (A1,B1)", 11, "A1 (A1,B1)"),
    ("=(A1,B1)", "#VALUE!", "(A1,B1)"),
    ("=SUM(A1:C3 T!B2:D4)", "#VALUE!", "SUM(A1:C3 T!B2:D4)"),
])
def test_typed_formulas_keep_their_text(typed, value, stored):
    wb = qx.Workbook.open(book([]))
    wb.set("S", "J1", typed)
    assert plain(wb.value("S", "J1")) == value
    assert wb.formula("S", "J1") == stored
    saved = io.BytesIO(wb.save())
    written = openpyxl.load_workbook(saved)["S"]["J1"].value  # a dynamic array formula
    assert getattr(written, "text", written) == "=" + stored
    again = qx.Workbook.open_recalculated(saved.getvalue())
    assert plain(again.value("S", "J1")) == value


def test_every_area_is_a_dependency():
    wb = qx.Workbook.open(book([]))
    pairs = {"J1": ("=SUM((A1:A2,C5),B2:C3 C1:C5)", "=SUM(A1:A2,C5,C2:C3)"), "J2": ("=SUM(both)", "=SUM(A1:A3,C1:C3)")}
    for row, (cell, (formula, spelled)) in enumerate(pairs.items(), start=1):
        wb.set("S", cell, formula)
        wb.set("S", f"K{row}", spelled)
    for n, edited in enumerate(("A2", "C5", "C3", "B3", "A3", "C1"), start=1):
        wb.set("S", edited, str(1000 * n))
        for row, cell in enumerate(pairs, start=1):
            assert plain(wb.value("S", cell)) == plain(wb.value("S", f"K{row}")), (edited, cell)


def test_operators_follow_an_insertion():
    import _qx_boundary_testing as t
    formulas = ["=SUM(A1:C3 B2:D4)", "=SUM((A1:A3,T!C1:C3))", "=INDEX((A1:A3,C1:C3),1,1,2)"]
    sb = t.StructureBook(book(formulas))
    assert sb.apply([("insert_rows", 0, 1, 2)])
    assert [sb.formulas()["S"][f"H{r}"] for r in (1, 4, 5)] == [
        "SUM(A1:C5 B4:D6)", "SUM((A1:A5,T!C1:C3))", "INDEX((A1:A5,C1:C5),1,1,2)"]
