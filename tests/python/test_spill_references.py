"""A spill reference, C1#, names the block its anchor spills now: it follows the block as it grows,
shrinks and is blocked, is kept through shifts and undo, and is saved as the application saves it."""

import html
import io
import re
import zipfile

import openpyxl

import _quorvane_xlsx as qx
from xlsx_fixture import build


def book(wb):
    s = wb.add_worksheet("S")
    s.write_number("A1", 3)
    wb.add_worksheet("My Sheet").write_number("A1", 1)


DATA = build(book)


def shown(v):
    return str(v) if isinstance(v, qx.CellError) else v


def column(w, col, rows, sheet="S"):
    return [shown(w.value(sheet, f"{col}{r}")) for r in range(1, rows + 1)]


def stored(data, cell):
    """The formula text the saved sheet S holds for `cell`, and its array range if any."""
    xml = zipfile.ZipFile(io.BytesIO(data)).read("xl/worksheets/sheet1.xml").decode()
    m = re.search(rf'<c r="{cell}"[^>]*><f(?: t="array" ref="([^"]+)")?>([^<]*)</f>', xml)
    return html.unescape(m.group(2)), m.group(1)


def test_a_spill_reference_follows_its_block():
    w = qx.Workbook.open(DATA)
    w.set("S", "C1", "=SEQUENCE(A1)")
    w.set("S", "E1", "=sum(c1#)")
    w.set("S", "E2", "=ROWS(S!$C$1#)*10+COLUMNS(ANCHORARRAY(C1))")
    w.set("My Sheet", "B1", "=S!C1#*2")
    assert w.formula("S", "E1") == "SUM(C1#)"
    assert column(w, "E", 2) == [6, 31] and column(w, "B", 4, "My Sheet") == [2, 4, 6, None]
    w.set("S", "A1", "5")
    assert column(w, "E", 2) == [15, 51] and column(w, "B", 6, "My Sheet") == [2, 4, 6, 8, 10, None]
    w.set("S", "A1", "2")
    assert column(w, "E", 2) == [3, 21] and column(w, "B", 4, "My Sheet") == [2, 4, None, None]
    # A blocked spill is no block; once free it is one again.
    w.set("S", "C2", "x")
    assert column(w, "E", 2) == ["#REF!", "#REF!"] and column(w, "B", 2, "My Sheet") == ["#REF!", None]
    # Saved as the blocked dynamic array it is, it is one again when reopened.
    assert stored(w.save(), "C1") == ("_xlfn.SEQUENCE(A1)", "C1")
    assert column(qx.Workbook.open_recalculated(w.save()), "C", 2) == ["#SPILL!", "x"]
    w.set("S", "C2", "")
    assert column(w, "E", 2) == [3, 21]
    w.set("S", "C1", "7")  # no formula there: no spill to name
    assert column(w, "E", 2) == ["#REF!", "#REF!"]
    while w.can_undo:
        w.undo()
    assert w.value("S", "E1") is None
    for _ in range(6):
        w.redo()
    assert column(w, "E", 2) == [3, 21] and w.formula("S", "E1") == "SUM(C1#)"


def test_a_spill_reference_is_saved_as_the_application_saves_it():
    w = qx.Workbook.open(DATA)
    w.set("S", "C1", "=SEQUENCE(A1)")
    w.set("S", "E1", "=SUM(C1#)+SUM('My Sheet'!$B$1#)")
    w.set("My Sheet", "B1", "=SEQUENCE(2)")
    w.set("S", "F1", '=C1#&"#"')
    data = w.save()
    file_text = "SUM(_xlfn.ANCHORARRAY(C1))+SUM(_xlfn.ANCHORARRAY('My Sheet'!$B$1))"
    assert stored(data, "E1") == (file_text, None)
    assert stored(data, "F1") == ('_xlfn.ANCHORARRAY(C1)&"#"', "F1:F3")
    assert openpyxl.load_workbook(io.BytesIO(data))["S"]["E1"].value.startswith("=SUM(_xlfn.ANCHORARRAY(C1))")
    again = qx.Workbook.open_recalculated(data)
    assert again.formula("S", "E1") == file_text
    assert again.value("S", "E1") == 9 and column(again, "F", 4) == ["1#", "2#", "3#", None]
    again.set("S", "A1", "4")
    assert again.value("S", "E1") == 13
    # As read, so saved.
    assert stored(again.save(), "E1") == (file_text, None)


def test_text_that_only_looks_like_a_spill_is_no_formula():
    w = qx.Workbook.open(DATA)
    for typed in ["=A1:B2#", "=A:A#", "=A1##"]:
        w.set("S", "H1", typed)
        assert w.formula("S", "H1") is None and w.value("S", "H1") == typed


REFERENCE_USES = [
    ('=COUNTIF(C1#,">1")', [2]),
    ('=SUMIF(S!C1#,">1")', [5]),
    ("=ROW(C1#)", [1, 2, 3]),
    ("=OFFSET(C1#,1,0)", [2, 3, 0]),  # C4 is empty
    ("=SUM(C1#:D1)", [6]),
    ("=INDEX(C1#,3)", [3]),
]


def test_a_spill_reference_is_a_reference_wherever_one_is_taken():
    w = qx.Workbook.open(DATA)
    w.set("S", "C1", "=SEQUENCE(A1)")
    for i, (typed, _) in enumerate(REFERENCE_USES):
        w.set("S", f"{'HIJKLM'[i]}1", typed)
    expected = {"HIJKLM"[i]: want for i, (_, want) in enumerate(REFERENCE_USES)}
    for book in (w, qx.Workbook.open_recalculated(w.save())):
        assert {c: column(book, c, len(v)) for c, v in expected.items()} == expected


def named_spills(wb):
    book(wb)
    wb.define_name("block", "=S!$C$1#")
    wb.define_name("anchored", "=_xlfn.ANCHORARRAY(S!$C$1)")
    wb.define_name("twice", "=block")


# Each taken through every name; ROWS and COLUMNS read only the block's shape.
NAMED_USES = ["=SUM({})", "=ROWS({})", "=COLUMNS({})*10+ROWS({})", "=INDEX({},ROWS({}))", "=COUNT({})"]


def test_a_name_holding_a_spill_reference_follows_the_block():
    w = qx.Workbook.open(build(named_spills))
    w.set("S", "C1", "=SEQUENCE(A1)")
    cells = []
    for i, use in enumerate(NAMED_USES):
        for j, name in enumerate(("block", "anchored", "twice")):
            cells.append(f"{'HIJ'[j]}{i + 1}")
            w.set("S", cells[-1], use.format(name, name))

    def shown_by(book):
        return [shown(book.value("S", a)) for a in cells]

    for size, want in (("3", [6, 3, 13, 3, 3]), ("5", [15, 5, 15, 5, 5]), ("2", [3, 2, 12, 2, 2])):
        w.set("S", "A1", size)
        assert shown_by(w) == [v for v in want for _ in range(3)]
        assert shown_by(qx.Workbook.open_recalculated(w.save())) == shown_by(w)
