"""Number formats against the application's own texts: the TEXT(value, code) cells of the
format test workbooks in the damaged-and-odd corpus hold the text the application computed, and
a recalculation must give it back; files the application opens must open here too."""

import io
import pathlib
import random
import warnings
import zipfile

import openpyxl
import pytest

import _quorvane_xlsx as qx

REPO = pathlib.Path(__file__).resolve().parents[2]
POI = next((d / "shared" / "corpus" / "poi" for d in REPO.parents if (d / "shared" / "corpus" / "poi").is_dir()),
           REPO.parent / "shared" / "corpus" / "poi")
BOOKS = ["NumberFormatApproxTests", "DateFormatTests", "TextFormatTests", "FormatConditionTests"]


def text_cells(name):
    """(sheet, address, cached text) of every TEXT formula cell of the workbook."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        formulas = openpyxl.load_workbook(POI / f"{name}.xlsx")
        values = openpyxl.load_workbook(POI / f"{name}.xlsx", data_only=True)
    for ws in formulas:
        for row in ws.iter_rows():
            for c in row:
                if isinstance(c.value, str) and c.value.startswith("=TEXT("):
                    yield ws.title, c.coordinate, values[ws.title][c.coordinate].value


@pytest.mark.skipif(not POI.is_dir(), reason="corpus not present")
@pytest.mark.parametrize("name", BOOKS)
def test_text_gives_the_applications_texts(name):
    wb = qx.Workbook.open_recalculated((POI / f"{name}.xlsx").read_bytes())
    cells = list(text_cells(name))
    assert len(cells) > 20
    # openpyxl reads an empty cached text as None.
    assert [(s, a, want, wb.value(s, a)) for s, a, want in cells if wb.value(s, a) != (want or "")] == []


CASES = [
    # Scaling commas, fifteen digits, halves on the decimal form.
    ("#,##0.00,", 1234567.89, "1,234.57"),
    ('0.0,,"M"', 123456789, "123.5M"),
    ('#.000,"K"', 1021.02, "1.021K"),
    ("0.000000000000000", -10444600, "-10444600.000000000000000"),
    ("#,##0.00", 9.075, "9.08"),
    ("0.00", 1.005, "1.01"),
    # Fractions.
    ("# ?/?", 0.75, " 3/4"),
    ("# ?/?", -2.375, "-2 3/8"),
    ("?/8", 0.3, "2/8"),
    ("# #/100", 2.37, "2 37/100"),
    ("0 ?/?", 5, "5    "),
    # General in eleven characters; conditions that take nothing fall back to it.
    ("General", 1 / 3, "0.333333333"),
    ("General", 123456789012, "1.23457E+11"),
    ('[<10]#" Wow"', 10, "10"),
    ("0.0e+00", 12345, "1.2e+04"),
]


def test_display_text_and_text_agree_on_the_applications_cases():
    """Each case as a cell's display text and as TEXT of the same value."""
    import xlsxwriter

    data = io.BytesIO()
    book = xlsxwriter.Workbook(data, {"in_memory": True})
    s = book.add_worksheet("S")
    for i, (code, value, _) in enumerate(CASES):
        s.write_number(i, 0, value, book.add_format({"num_format": code}))
        s.write_formula(i, 1, f'=TEXT(A{i + 1},"{code.replace(chr(34), chr(34) * 2)}")')
    book.close()
    wb = qx.Workbook.open_recalculated(data.getvalue())
    shown = {c["anchor"]["a1"]: c["displayText"] for c in
             __import__("json").loads(wb.export_structured_json("{}"))["content"]["sheets"][0]["cells"]}
    for i, (code, value, want) in enumerate(CASES):
        assert (shown[f"A{i + 1}"], wb.value("S", f"B{i + 1}")) == (want, want), code


def test_random_values_show_as_text_gives_them():
    """TEXT(v, code) is the display text of v under code, over the corpus's format codes."""
    import json
    import xlsxwriter

    codes = sorted({c for name in BOOKS for c in _codes(name)})
    rng = random.Random(7)
    data = io.BytesIO()
    book = xlsxwriter.Workbook(data, {"in_memory": True})
    s = book.add_worksheet("S")
    rows = []
    for code in codes:
        for _ in range(3):
            v = rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(0, 1), round(rng.uniform(0, 50000), 3),
                            rng.randint(-999, 999)])
            r = len(rows)
            s.write_number(r, 0, v, book.add_format({"num_format": code}))
            s.write_formula(r, 1, f'=TEXT(A{r + 1},"{code.replace(chr(34), chr(34) * 2)}")')
            rows.append(code)
    book.close()
    wb = qx.Workbook.open_recalculated(data.getvalue())
    shown = {c["anchor"]["a1"]: c["displayText"]
             for c in json.loads(wb.export_structured_json('{"maxCells": 100000}'))["content"]["sheets"][0]["cells"]}
    differ = []
    for r, code in enumerate(rows):
        got = wb.value("S", f"B{r + 1}")
        if isinstance(got, str) and got != shown[f"A{r + 1}"]:
            differ.append((code, shown[f"A{r + 1}"], got))
    # TEXT alone keeps the sign of a negative elapsed time a cell shows as hashes.
    assert [d for d in differ if d[1] != "#######"] == []


def _codes(name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb = openpyxl.load_workbook(POI / f"{name}.xlsx", data_only=True)
    for ws in wb:
        if ws.title == "Tests":
            for row in ws.iter_rows(min_row=2, max_col=2, values_only=True):
                if isinstance(row[1], str) and row[1] and "CONCAT" not in row[1]:
                    yield row[1]


def _package_with(part, old, new, source):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(source)) as zin, zipfile.ZipFile(out, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == part:
                assert old in data
                data = data.replace(old, new, 1)
            zout.writestr(item, data)
    return out.getvalue()


@pytest.mark.skipif(not POI.is_dir(), reason="corpus not present")
def test_files_the_application_opens_open():
    strict = qx.Workbook.open((POI / "SimpleStrict.xlsx").read_bytes())
    assert strict is not None
    tall = qx.Workbook.open((POI / "52348.xlsx").read_bytes())
    assert tall is not None


def test_iso_dates_wide_columns_and_tall_rows_open_clamped():
    import xlsxwriter

    data = io.BytesIO()
    book = xlsxwriter.Workbook(data, {"in_memory": True})
    s = book.add_worksheet("S")
    s.write_number("A1", 1)
    s.write_number("A2", 2)
    s.set_column("B:B", 300)
    s.set_row(2, 627)
    book.close()
    raw = _package_with("xl/worksheets/sheet1.xml", b'<c r="A1"><v>1</v></c>',
                        b'<c r="A1" t="d"><v>1990-01-01</v></c>', data.getvalue())
    raw = _package_with("xl/worksheets/sheet1.xml", b'<c r="A2"><v>2</v></c>',
                        b'<c r="A2" t="d"><v>1990-01-01T12:00:00Z</v></c>', raw)
    wb = qx.Workbook.open(raw)
    # openpyxl reads the same cells as datetimes of these serials.
    assert wb.value("S", "A1") == 32874
    assert wb.value("S", "A2") == 32874.5
    saved = wb.save()
    with zipfile.ZipFile(io.BytesIO(saved)) as z:
        sheet = z.read("xl/worksheets/sheet1.xml")
    assert b'ht="627"' in sheet
