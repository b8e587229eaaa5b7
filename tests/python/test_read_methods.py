"""The read-only Workbook methods and recalculation over small workbooks written by xlsxwriter,
checked against openpyxl's reading where it has one."""

import io

import openpyxl
import pytest
import xlsxwriter

import _quorvane_xlsx as qx


def build(fill, **options):
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True, **options})
    fill(wb)
    wb.close()
    return buf.getvalue()


def kinds(wb):
    data = wb.add_worksheet("Data")
    data.write_number("A1", 1)
    data.write_string("A2", "#N/A")
    data.write_formula("A3", "=NA()", None, "#N/A")
    data.write_boolean("A4", True)
    data.write_formula("B1", "=A1*3", None, 3)
    data.write_string("B2", "tab\there")
    data.merge_range("A6:B7", "first")
    data.merge_range("D9:E10", "second")
    summary = wb.add_worksheet("Summary")
    summary.write_number("A1", 2.5)
    summary.activate()


KINDS = build(kinds)


@pytest.fixture(scope="module")
def book():
    return qx.Workbook.open(KINDS)


def test_values_match_openpyxl(book):
    ref = openpyxl.load_workbook(io.BytesIO(KINDS), data_only=True)
    for i, ws in enumerate(ref.worksheets):
        for row in ws.iter_rows(min_row=1, max_row=12, max_col=6):
            for cell in row:
                got = book.value(i, cell.coordinate)
                if cell.data_type == "e":
                    assert isinstance(got, qx.CellError) and got == cell.value, cell.coordinate
                elif isinstance(cell.value, bool):
                    assert got is cell.value
                elif isinstance(cell.value, (int, float)):
                    assert type(got) is float and got == cell.value
                else:
                    assert got == cell.value, cell.coordinate


def test_value_kinds(book):
    assert book.value("Data", "A1") == 1.0 and type(book.value("Data", "A1")) is float
    text, error = book.value("Data", "A2"), book.value("Data", "A3")
    assert type(text) is str and text == "#N/A"
    assert isinstance(error, qx.CellError) and error == "#N/A" and error.code == "#N/A"
    assert book.value("data", "a4") is True
    assert book.value(0, "B1") == 3.0 and book.formula(0, "$B$1") == "A1*3"
    assert book.formula(0, "A1") is None
    assert book.value(0, "Z99") is None and book.formula(0, "Z99") is None
    assert book.value(1, "A1") == 2.5


def test_sheets(book):
    assert book.sheet_names == ["Data", "Summary"]
    names = book.sheet_names
    names.append("x")
    assert book.sheet_names == ["Data", "Summary"]
    assert book.sheet_count == len(book) == 2
    assert repr(book) == "Workbook(sheets=2)"
    assert book.sheet_index("summary") == 1 and book.sheet_index(0) == 0
    assert book.active_sheet == 1
    with pytest.raises(KeyError, match='no sheet named "Nope"'):
        book.value("Nope", "A1")
    with pytest.raises(IndexError, match=r"sheet index 5 out of range for 2 sheet\(s\)"):
        book.sheet_index(5)
    with pytest.raises(qx.RangeError, match='invalid cell "1A": malformed address'):
        book.formula(0, "1A")
    with pytest.raises(TypeError) as e:
        book.value(0, 5)
    assert "while processing 'address'" in e.value.__notes__


@pytest.mark.parametrize(
    "query, found",
    [("C3:C3", []), ("B5:C6", ["A6:B7"]), ("A1:XFD1048576", ["A6:B7", "D9:E10"]),
     ("E10:A7", ["A6:B7", "D9:E10"]), ("B7:D9", ["A6:B7", "D9:E10"]), ("C8", [])],
)
def test_merged_ranges(book, query, found):
    assert book.merged_ranges("Data", query) == found


def test_merged_ranges_refusals(book):
    with pytest.raises(qx.RangeError, match='invalid range "A0:B2": address out of sheet bounds'):
        book.merged_ranges(0, "A0:B2")
    assert book.merged_ranges(1, "A1:Z99") == []


def test_fresh_state():
    wb = qx.Workbook.open(KINDS)
    calc = wb.last_calculation()
    assert (calc.changed, calc.cycles, calc.limited) == (0, 0, 0)
    h = wb.history()
    assert (h.undo_depth, h.redo_depth, h.can_undo, h.can_redo) == (0, 0, False, False)
    assert wb.can_undo is False and wb.can_redo is False
    assert wb.version().endswith("-0")
    before = wb.version()
    assert wb.set_active_sheet("data") is None
    assert wb.active_sheet == 0 and wb.version() == before and wb.can_undo is False


def test_active_tab_out_of_range_opens_first_sheet():
    import zipfile

    src = zipfile.ZipFile(io.BytesIO(KINDS))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == "xl/workbook.xml":
                assert b'activeTab="1"' in data
                data = data.replace(b'activeTab="1"', b'activeTab="7"')
            dst.writestr(info, data)
    assert qx.Workbook.open(out.getvalue()).active_sheet == 0


def stale(wb):
    ws = wb.add_worksheet("S")
    ws.write_number("A1", 2)
    ws.write_formula("B1", "=A1*3", None, 999)
    ws.write_formula("C1", "=SUM(A1:B1)", None, 1001)


def current(wb):
    ws = wb.add_worksheet("S")
    ws.write_number("A1", 2)
    ws.write_formula("B1", "=A1*3", None, 6)


def cycle(wb):
    ws = wb.add_worksheet("S")
    ws.write_formula("A1", "=A1+1", None, 0)


def test_recalculate():
    wb = qx.Workbook.open(build(stale))
    assert wb.value(0, "B1") == 999.0  # cached values stand until asked
    calc = wb.recalculate()
    assert (calc.changed, calc.cycles, calc.limited) == (2, 0, 0)
    assert wb.value(0, "B1") == 6.0 and wb.value(0, "C1") == 8.0
    assert wb.version().endswith("-1")
    last = wb.last_calculation()
    assert (last.changed, last.cycles, last.limited) == (2, 0, 0)
    again = wb.recalculate(now_serial=45000)
    assert (again.changed, again.cycles) == (0, 0) and wb.version().endswith("-1")
    with pytest.raises(TypeError) as e:
        wb.recalculate(now_serial="soon")
    assert "while processing 'now_serial'" in e.value.__notes__
    with pytest.raises(TypeError):
        wb.recalculate(1)


def test_recalculate_cycle_keeps_version_the_second_time():
    wb = qx.Workbook.open(build(cycle))
    first = wb.recalculate()
    assert first.cycles == 1 and wb.version().endswith("-1")
    second = wb.recalculate()
    assert second.cycles == 1 and second.changed == 0 and wb.version().endswith("-1")


@pytest.mark.parametrize("fill, suffix, b1", [(current, "-0", 6.0), (stale, "-1", 6.0)])
def test_open_recalculated_version(fill, suffix, b1):
    wb = qx.Workbook.open_recalculated(build(fill))
    assert wb.version().endswith(suffix) and wb.value(0, "B1") == b1
    assert wb.last_calculation().changed == (0 if suffix == "-0" else 2)


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("open", "(data)", "Keeps the values already cached in the file."),
        ("open_path", "(path)", None),
        ("open_recalculated", "(data, *, now_serial=None)", None),
        (
            "open_collaborative",
            "(data, *, client_id=None, recalculate=False, now_serial=None)",
            "Open a replica with a generated ID unless `client_id` is supplied.",
        ),
        ("recalculate", "($self, *, now_serial=None)", None),
        ("value", "($self, sheet, address)", None),
        ("formula", "($self, sheet, address)", "Source formula without the leading `=`."),
        ("sheet_index", "($self, sheet)", None),
        ("merged_ranges", "($self, sheet, range)", None),
        ("set_active_sheet", "($self, sheet)", "Select a sheet and persist it as the workbook's active tab."),
        ("version", "($self)", None),
        ("history", "($self)", None),
        ("last_calculation", "($self)", None),
    ],
)
def test_method_texts(name, signature, doc):
    method = getattr(qx.Workbook, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_properties_have_no_docs():
    for name in ["sheet_count", "sheet_names", "client_id", "is_collaborative", "can_undo", "can_redo", "active_sheet"]:
        assert isinstance(vars(qx.Workbook)[name], type(qx.Workbook.sheet_count)), name
        assert vars(qx.Workbook)[name].__doc__ is None
