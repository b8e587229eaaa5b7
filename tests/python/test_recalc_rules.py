"""Stored formulas recalculated here and by LibreOffice headless, which reads them as the
spreadsheet application does: a formula stored without the array flag reads one value of a range
in its own row or column, an array formula keeps the range; SUBTOTAL and AGGREGATE pass over
nested subtotals and hidden rows; lookups and INDEX over array constants; CHOOSE giving a
reference; TEXT laying out number formats."""

import io
import pathlib
import sys

import openpyxl
import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "recalc"))
import differential_lo as lo  # noqa: E402

FORMULAS = {
    # Implicit intersection outside array formulas.
    "S!C1": "=SUM(A1:A6)", "S!C2": "=ROUND($A$1:$A$6/3,2)", "S!C3": "=$A:$A", "S!C9": "=$A$1:$A$6",
    "S!C4": "=_xlfn.DAYS(A1:A6,1)", "S!C5": "=CONCATENATE(A1:A6,\"!\")", "S!C6": "=A1:A6&\"x\"",
    # Nested subtotals and the hidden row 5.
    "S!F4": "=SUBTOTAL(9,F1:F3)", "S!F6": "=SUBTOTAL(9,F5)", "S!F7": "=SUBTOTAL(9,F1:F6)",
    "S!F8": "=SUBTOTAL(109,A1:A6)", "S!F9": "=SUBTOTAL(9,A1:A6)", "S!F10": "=_xlfn.AGGREGATE(9,1,A1:A6)",
    "S!F11": "=_xlfn.AGGREGATE(9,4,F1:F6)", "S!F12": "=SUBTOTAL(102,A1:A6)", "S!F13": "=_xlfn.AGGREGATE(4,5,A1:A6)",
    # Lookups and INDEX over arrays, CHOOSE as a reference.
    "S!G1": '=VLOOKUP(2,{1,"a";2,"b"},2,FALSE)', "S!G2": "=INDEX({1,2;3,4},2,1)", "S!G3": "=MATCH(3,{1,2,3},0)",
    "S!G4": '=HLOOKUP(2,{1,2;"x","y"},2,FALSE)', "S!G5": "=SUM(A1:CHOOSE(2,A2,A3))",
    "S!G6": "=SUM(CHOOSE(2,A1:A2,A1:A3))",
    # Number formats: literals among the placeholders, no minus on a zero. (LibreOffice drops a bare
    # point and shows General with more digits than the application, so those stay in the C++ tests.)
    **{f"S!H{i}": f'=TEXT({v},"{code}")' for i, (v, code) in enumerate((
        (12, "00-00-00-00"), (12345.6789, "00-00-00-00"), (-12, "00-00-00-00"), (123456789012, "00-00-00-00"),
        (5551234567, "(000) 000-0000"), (1.2345, "0.00-00"), (1.5, "0.0-#"), (1.25, "0.0.0"), (-0.3, "0"),
        (-2.5e-10, "0.00%")), start=1)},
}


def book():
    def fill(wb):
        s = wb.add_worksheet("S")
        for r in range(6):
            s.write_number(r, 0, r + 1)
            s.write_formula(r, 1, f"=A{r + 1}:A6*10")
        s.write_array_formula("D1:D6", "{=A1:A6*10}")
        s.write_array_formula("E1", "{=SUM(A1:A6*2)}")
        for a, x in (("F1", 10), ("F2", 20), ("F3", 30), ("F5", 5)):
            s.write_number(a, x)
        s.set_row(4, None, None, {"hidden": True})
        for key, formula in FORMULAS.items():
            s.write_formula(key.split("!")[1], formula)
    return build(fill)


def values(source, read):
    out = {}
    for row in range(1, 14):
        for col in "BCDEFGH":
            out[f"S!{col}{row}"] = read("S", f"{col}{row}")
    return out


@pytest.mark.skipif(lo.soffice() is None, reason="LibreOffice (soffice) is not installed")
def test_stored_formulas_agree_with_libreoffice(tmp_path):
    data = book()
    src = tmp_path / "rules.xlsx"
    src.write_bytes(data)
    [converted] = lo.recalculate([src], tmp_path / "lo")
    theirs_book = openpyxl.load_workbook(converted, data_only=True)

    def theirs(sheet, a1):
        v = theirs_book[sheet][a1].value
        return None if v is None else v

    ours_book = qx.Workbook.open_recalculated(data)

    def ours(sheet, a1):
        v = ours_book.value(sheet, a1)
        if isinstance(v, qx.CellError):
            return v.code if v.code.startswith("#") else "#" + v.code
        if isinstance(v, float) and v.is_integer():
            return int(v)
        return v

    a, b = values(data, ours), values(data, theirs)
    differ = {k: (a[k], b[k]) for k in a if a[k] != b[k] and not (isinstance(a[k], float) and abs(a[k] - b[k]) < 1e-9)}
    assert differ == {}, differ


def test_subtotal_passes_over_the_rows_a_filter_hid():
    """A sheet's autoFilter with a filter column selects rows: its hidden rows are passed over by
    every SUBTOTAL; without one, a hidden row is hidden by hand and only 101 to 111 pass over it."""
    def saved(with_criteria):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.append(["n"])
        for n in (1, 2, 4, 8):
            ws.append([n])
        ws.auto_filter.ref = "A1:A5"
        if with_criteria:
            ws.auto_filter.add_filter_column(0, ["1", "4", "8"])
        ws.row_dimensions[3].hidden = True  # the 2
        ws.row_dimensions[7].hidden = True  # below the filter
        ws["A7"] = 16
        ws["B1"], ws["B2"], ws["B3"] = "=SUBTOTAL(9,A1:A7)", "=SUBTOTAL(109,A1:A7)", "=_xlfn.AGGREGATE(9,4,A1:A7)"
        out = io.BytesIO()
        wb.save(out)
        return qx.Workbook.open_recalculated(out.getvalue())

    filtered, by_hand = saved(True), saved(False)
    assert [filtered.value("Sheet", f"B{r}") for r in (1, 2, 3)] == [29.0, 13.0, 29.0]
    assert [by_hand.value("Sheet", f"B{r}") for r in (1, 2, 3)] == [31.0, 13.0, 31.0]
