"""Every corpus workbook opens and reads as openpyxl reads it; recalculation reproduces the
values the spreadsheet application cached, for formulas the engine evaluates today."""

import math
import pathlib
import re

import pytest

import _quorvane_xlsx as qx
import openpyxl_oracle

CORPUS = openpyxl_oracle.CORPUS
FILES = sorted(p.name for p in CORPUS.glob("*.xlsx"))
WHOLE_SHEET = "A1:XFD1048576"

# Workbooks that do not open, with the exception and message they raise and why.
REFUSED = {}

# Cells where our reading and openpyxl's differ on purpose: (file, sheet, cell) -> why.
READ_DIVERGENCES = {}


@pytest.fixture(scope="session")
def readings():
    build = pathlib.Path(qx.__file__).resolve().parent.parent
    return openpyxl_oracle.corpus_readings(build / "test-oracles")


def a1(row, col):
    letters = ""
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return f"{letters}{row}"


def same_value(got, want):
    """`got` from the engine against openpyxl's tagged value."""
    if want is None:
        return got is None
    kind, x = want
    if kind == "e":
        return isinstance(got, qx.CellError) and got.code == x
    if kind == "b":
        return got is x
    if kind == "n":
        return type(got) is float and (got == x or (math.isnan(got) and math.isnan(x)))
    return type(got) is str and got == x


def test_corpus_is_there():
    assert len(FILES) > 400, CORPUS


@pytest.mark.parametrize("name", FILES)
def test_reads_as_openpyxl(name, readings):
    data = (CORPUS / name).read_bytes()
    if name in REFUSED:
        exc, message, _why = REFUSED[name]
        with pytest.raises(exc) as e:
            qx.Workbook.open(data)
        assert str(e.value) == message
        return
    wb = qx.Workbook.open(data)
    want = readings[name]
    assert "failed" not in want, want
    assert wb.sheet_names == want["sheets"]
    assert len(wb) == wb.sheet_count == len(want["sheets"])
    active = want["active"] if want["active"] < len(want["sheets"]) else 0
    assert wb.active_sheet == active
    bad = []
    for i, (cells, merges) in enumerate(zip(want["cells"], want["merges"])):
        assert sorted(wb.merged_ranges(i, WHOLE_SHEET)) == sorted(merges), (i, merges)
        for key, cell in cells.items():
            row, col = map(int, key.split(","))
            ref = a1(row, col)
            if (name, i, ref) in READ_DIVERGENCES:
                continue
            got = wb.value(i, ref)
            if not same_value(got, cell["v"]):
                bad.append((i, ref, "value", got, cell["v"]))
            formula = cell.get("f")
            got_f = wb.formula(i, ref)
            if formula is None:
                if got_f is not None:
                    bad.append((i, ref, "formula", got_f, None))
            elif formula[0] == "f" and got_f != formula[1]:
                bad.append((i, ref, "formula", got_f, formula[1]))
    assert not bad, bad[:10]


# Functions the engine evaluates today; a workbook whose formulas call only these (or none)
# must recalculate to the values the spreadsheet application cached.
EVALUATED = {
    "SUM", "SUMPRODUCT", "MMULT", "PRODUCT", "SERIESSUM", "SUMSQ", "INDEX", "OFFSET",
    "INDIRECT", "PI", "TRUE", "FALSE", "NA", "LET",
}
FUNCTION_CALL = re.compile(r"(?<![A-Za-z0-9_.\"'!])([A-Za-z_][A-Za-z0-9_.]*)\(")
STRING_LITERAL = re.compile(r'"(?:[^"]|"")*"')

# Cells whose recalculated value differs from the cached one on purpose: (file, sheet, cell) -> why.
RECALC_DIVERGENCES = {}


def recalculable(reading):
    """True when the workbook has formulas and every one calls only evaluated functions."""
    formulas = [c["f"] for cells in reading.get("cells", []) for c in cells.values() if "f" in c]
    if not formulas:
        return False
    for f in formulas:
        if f[0] != "f":
            return False
        body = STRING_LITERAL.sub('""', f[1])
        for fn in FUNCTION_CALL.findall(body):
            name = fn.upper()
            for prefix in ("_XLFN.", "_XLWS."):
                if name.startswith(prefix):
                    name = name[len(prefix):]
            if name not in EVALUATED:
                return False
    return True


def close(got, want):
    if want is None:
        return got is None or got == ""
    kind, x = want
    if kind == "n" and type(got) is float:
        return got == x or abs(got - x) <= 1e-9 * max(abs(got), abs(x))
    return same_value(got, want)


def test_recalculation_matches_cached_values(readings):
    checked, bad = [], []
    for name in FILES:
        want = readings[name]
        if name in REFUSED or "failed" in want or not recalculable(want):
            continue
        wb = qx.Workbook.open_recalculated((CORPUS / name).read_bytes())
        checked.append(name)
        for i, cells in enumerate(want["cells"]):
            for key, cell in cells.items():
                if "f" not in cell or cell["v"] is None:
                    continue  # no cached value to compare against
                row, col = map(int, key.split(","))
                ref = a1(row, col)
                if (name, i, ref) in RECALC_DIVERGENCES:
                    continue
                got = wb.value(i, ref)
                if not close(got, cell["v"]):
                    bad.append((name, i, ref, got, cell["v"], cell["f"]))
    assert checked, "no corpus workbook uses only evaluated functions"
    assert not bad, bad[:20]
