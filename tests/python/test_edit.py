"""Writing cells from Python: set and set_many take what a user types, undo and redo step the
history, and every refusal leaves the workbook as it was."""

import json
import threading

import openpyxl
import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build


def sheets(wb):
    s = wb.add_worksheet("S")
    s.write_number("A1", 1)
    s.write_formula("B1", "=A1*2", None, 2)
    s.write_string("C1", "old")
    s.write_blank("D1", None, wb.add_format({"num_format": "@"}))
    other = wb.add_worksheet("Other sheet")
    other.write_formula("B2", "=S!A1+1", None, 2)


BOOK = build(sheets)


@pytest.fixture
def wb():
    return qx.Workbook.open(BOOK)


def snapshot(w):
    cells = [(s, a, w.value(s, a), w.formula(s, a)) for s in range(w.sheet_count) for a in ("A1", "B1", "C1", "D1", "B2")]
    h = w.history()
    return cells, w.version(), (h.undo_depth, h.redo_depth)


def test_set_writes_a_formula_and_reports_the_other_changed_cells(wb):
    m = wb.set("S", "A1", "=1+1")
    assert m and m.applied
    assert wb.formula("S", "A1") == "1+1" and wb.value("S", "A1") == 2
    assert "A1" not in m.changed and "B1" in m.changed
    # a cell of another sheet is named with its sheet, unquoted
    assert "Other sheet!B2" in m.changed
    assert wb.can_undo and not wb.can_redo
    assert wb.last_calculation().changed == 3  # the written cell counts there


def test_mutation_texts_hold_the_active_sheet_of_their_call(wb):
    m = wb.set("S", "A1", "5")
    wb.set_active_sheet("Other sheet")
    later = wb.set("S", "A1", "6")
    assert sorted(m.changed) == ["B1", "Other sheet!B2"]
    assert sorted(later.changed) == ["B2", "S!B1"]
    assert m.changed == m.changed and m.changed is not m.changed


@pytest.mark.parametrize(
    "typed, value, formula",
    [
        ("'=1+1", "=1+1", None),
        ("''abc", "'abc", None),
        ("'", "", None),
        ("=", "=", None),
        ("=1+", "=1+", None),
        ("True", True, None),
        ("fAlSe", False, None),
        ("yes", "yes", None),
        ("1", 1.0, None),
        ("+A1", "+A1", None),
        ("@SUM(A1)", "@SUM(A1)", None),
        (" =1+1", " =1+1", None),
        (" true", " true", None),
        (" 12 ", 12.0, None),
        (".5", 0.5, None),
        ("5.", 5.0, None),
        ("1E3", 1000.0, None),
        ("inf", "inf", None),
        ("-Infinity", "-Infinity", None),
        ("NaN", "NaN", None),
        ("1e400", "1e400", None),
        ("1e-400", 0.0, None),
        ("1,000", "1,000", None),
        ("50%", "50%", None),
        ("0x10", "0x10", None),
        ("#N/A", "#N/A", None),
        ("2024-01-01", "2024-01-01", None),
        ("=sum(a1)", None, "SUM(A1)"),
    ],
)
def test_typed_input(wb, typed, value, formula):
    wb.set("S", "E5", typed)
    assert wb.formula("S", "E5") == formula
    if formula is None:
        got = wb.value("S", "E5")
        assert got == value and type(got) is type(value)


def test_negative_zero_and_cells_formatted_as_text(wb):
    wb.set("S", "E5", "-0")
    assert str(wb.value("S", "E5")) == "-0.0"
    for typed, value in [("=SUM(A1)", "=SUM(A1)"), ("'x", "x"), ("12", "12"), ("", None)]:
        wb.set("S", "D1", typed)
        assert wb.value("S", "D1") == value and wb.formula("S", "D1") is None


def test_writes_that_change_nothing(wb):
    version = wb.version()
    assert not wb.set("S", "Z9", "")
    assert not wb.set("S", "A1", "1")
    # Typed a1*2 is stored as the A1*2 the cell holds; formula texts compare byte for byte.
    assert not wb.set("S", "B1", "=a1*2")
    wb.set("S", "B1", '=A1*2&"a"')
    assert not wb.set("S", "B1", '=a1*2&"a"')
    assert wb.version().endswith("-1") and wb.version().split("-")[0] == version.split("-")[0]


def test_text_limit_counts_code_points(wb):
    wb.set("S", "A2", "x" * 32767)
    wb.set("S", "A3", "\U0001F600" * 32767)
    assert len(wb.value("S", "A3")) == 32767
    before = snapshot(wb)
    with pytest.raises(qx.XlsxError, match="^cell text exceeds Excel's length limit$"):
        wb.set("S", "A1", "x" * 32768)
    with pytest.raises(qx.XlsxError, match="^formula exceeds the 32768-byte length limit$"):
        wb.set_many("S", [("A1", "7"), ("B1", "8"), ("C1", "=1+" + "y" * 32767)])
    assert snapshot(wb) == before


def test_set_many_is_one_step(wb):
    assert not wb.set_many("S", [])
    m = wb.set_many("S", [("A1", "10"), ("C1", "new")])
    assert m and "B1" in m.changed and "A1" not in m.changed
    assert wb.history().undo_depth == 1
    wb.undo()
    assert wb.value("S", "A1") == 1 and wb.value("S", "C1") == "old" and wb.value("S", "B1") == 2
    # a write and its undoing in one call report nothing and record no step
    depth = wb.history().undo_depth
    assert not wb.set_many("S", [("C1", "x"), ("C1", "old")])
    assert wb.history().undo_depth == depth
    wb.set_many(("S"), (("A1", "1"), ("A1", "2")))  # a tuple of pairs is a sequence too
    wb.undo()
    assert wb.value("S", "A1") == 1


def test_set_many_arguments(wb):
    before = snapshot(wb)
    with pytest.raises(qx.RangeError):
        wb.set_many("S", [("A1", "5"), ("ZZZZ1", "6")])
    with pytest.raises(TypeError):
        wb.set_many("S", "A1")
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 3"):
        wb.set_many("S", [("A1", "1", "x")])
    with pytest.raises(TypeError):
        wb.set_many("S", [["A1", "1"]])
    with pytest.raises(KeyError):
        wb.set("Nope", "A1", "1")
    with pytest.raises(IndexError):
        wb.set(5, "A1", "1")
    with pytest.raises(qx.RangeError, match="invalid cell"):
        wb.set("S", "XFE1", "1")
    with pytest.raises(TypeError):
        wb.set("S", "A1", 5)
    # A lone surrogate cannot become UTF-8: the interpreter's own encoding error names where it is.
    for call, at in ((lambda: wb.set("S", "A1", "ab\ud800"), 2), (lambda: wb.set_many("S", [("A1", "\udfff")]), 0),
                     (lambda: wb.set("S", "A\ud8001", "1"), 1)):
        with pytest.raises(UnicodeEncodeError, match=f"in position {at}: surrogates not allowed") as e:
            call()
        assert isinstance(e.value, ValueError)
    assert snapshot(wb) == before


def test_undo_and_redo(wb):
    assert not wb.undo() and not wb.redo()
    v0 = wb.version()
    wb.set("S", "A1", "5")
    assert (wb.can_undo, wb.can_redo) == (True, False)
    m = wb.undo(now_serial=45000.5)
    assert m and "B1" in m.changed
    assert (wb.can_undo, wb.can_redo) == (False, True) and wb.value("S", "B1") == 2
    assert wb.redo() and (wb.can_undo, wb.can_redo) == (True, False) and wb.value("S", "B1") == 10
    assert wb.version().split("-")[1] == str(int(v0.split("-")[1]) + 3)
    wb.undo()
    wb.set("S", "C1", "z")  # a new change empties the redo side
    assert not wb.redo() and wb.history().redo_depth == 0
    with pytest.raises(TypeError):
        wb.undo(1)
    history = snapshot(wb)
    with pytest.raises(TypeError):
        wb.undo(now_serial="now")
    assert snapshot(wb) == history


def test_a_thousand_steps_undo_to_the_start(wb):
    for i in range(1000):
        wb.set("S", f"A{1 + i % 7}", str(i))
    while wb.can_undo:
        wb.undo()
    assert wb.value("S", "A1") == 1 and wb.value("S", "A2") is None and wb.value("S", "B1") == 2
    assert wb.history().redo_depth == 1000


def test_chart_sheets_are_not_edited():
    path = "/work/shared/corpus/excel/chartsheet02.xlsx"
    w = qx.Workbook.open_path(path) if __import__("os").path.exists(path) else None
    if w is None:
        pytest.skip("corpus not present")
    before = w.version(), w.history().undo_depth, w.value(2, "A1")
    for call in (lambda: w.set("Chart1", "A1", "1"), lambda: w.set_many(1, [("A1", "1")])):
        with pytest.raises(qx.XlsxError, match="^sheet 1 is not an editable worksheet$"):
            call()
    assert (w.version(), w.history().undo_depth, w.value(2, "A1")) == before
    assert not w.set_many(1, [])  # an empty list answers before any check


def test_a_second_thread_during_a_borrow_is_refused():
    def rows(wb):
        s = wb.add_worksheet("S")
        for r in range(40_000):
            s.write_number(r, 0, r)
            s.write_formula(r, 1, f"=A{r + 1}*2", None, r * 2)

    w = qx.Workbook.open(build(rows))
    seen = []
    done = threading.Event()

    def writer():
        while not done.is_set():
            try:
                w.set("S", "A1", "12345")
                seen.append("written")
            except RuntimeError as e:
                seen.append(str(e))

    t = threading.Thread(target=writer)
    t.start()
    try:
        w.recalculate()
    finally:
        done.set()
        t.join()
    assert "Already borrowed" in seen


def test_collaborative_set_and_undo():
    w = qx.Workbook.open_collaborative(BOOK, client_id=42)
    m = w.set("S", "A1", "3")
    assert m and "B1" in m.changed
    assert w.history().undo_depth == 1 and w.value("S", "B1") == 6
    m = w.undo()
    assert m and "A1" in m.changed and w.value("S", "A1") == 1
    assert w.history().redo_depth == 1
    assert w.redo() and w.value("S", "A1") == 3
    w.set_many("S", [("A1", "4"), ("C1", "c")])
    assert w.value("S", "B1") == 8 and w.history().undo_depth == 2


def arrays(wb):
    s = wb.add_worksheet("S")
    s.write_column("B1", [1, 2, 3])
    s.write_array_formula("A1:A3", "{=B1:B3*10}", None, 10)
    s.write_number("A2", 20)
    s.write_number("A3", 30)
    # An unknown function keeps what the file cached: only undo can bring those members back.
    s.write_array_formula("C1:C2", "{=NOSUCHFUNCTION(B1:B2)}", None, 7)
    s.write_number("C2", 8)
    s.write_dynamic_array_formula("E1:E3", "=SEQUENCE(B3)", None, 1)
    s.write_number("E2", 2)
    s.write_number("E3", 3)


ARRAYS = build(arrays)
GRID = [f"{c}{r}" for r in range(1, 6) for c in "ABCDE"]


def grid(w):
    return [(a, w.value("S", a), w.formula("S", a)) for a in GRID]


def saved_arrays(w, tmp_path):
    path = tmp_path / "saved.xlsx"
    w.save_path(str(path))
    ws = openpyxl.load_workbook(path)["S"]
    return sorted(ws.array_formulae.items())


def request(w, address, typed):
    step = {"op": "setCellInputs", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": address}},
            "inputs": [[typed]]}
    return w.apply_edits_json(json.dumps({"expectVersion": w.version(), "steps": [step]}))


@pytest.mark.parametrize(
    "write",
    [
        lambda w: w.set("S", "E2", "99"),
        lambda w: w.set_many("S", [("E3", "1"), ("B2", "2")]),
        lambda w: w.set("S", "B3", "4"),
        lambda w: request(w, "B3", "2"),
        lambda w: (w.set("S", "E2", "x"), w.set("S", "E2", ""), w.set("S", "B1", "5")),
        lambda w: (w.set("S", "E2", "x"), w.set("S", "B3", "1")),
    ],
)
def test_undo_after_writing_into_an_array_brings_the_array_back(write, tmp_path):
    # Part of a legacy array (A1:A3, C1:C2) cannot be written; a dynamic one (E1:E3) can.
    w = qx.Workbook.open(ARRAYS)
    original, original_arrays = grid(w), saved_arrays(w, tmp_path)
    assert original_arrays == [("A1", "A1:A3"), ("C1", "C1:C2"), ("E1", "E1:E3")]
    write(w)
    written = grid(w)
    assert written != original
    steps = w.history().undo_depth
    for _ in range(steps):
        w.undo()
    assert grid(w) == original and saved_arrays(w, tmp_path) == original_arrays
    for _ in range(steps):
        w.redo()
    assert grid(w) == written
    while w.can_undo:
        w.undo()
    assert grid(w) == original


ANCHOR_DOORS = [
    ("set", qx.Workbook.open, lambda w, typed: w.set("S", "A1", typed)),
    ("set_many", qx.Workbook.open, lambda w, typed: w.set_many("S", [("A1", typed)])),
    ("accept_proposal", qx.Workbook.open, lambda w, typed: w.accept_proposal(w.propose("bot", [("S", "A1", typed)]).id)),
    ("collaborative", lambda b: qx.Workbook.open_collaborative(b, client_id=9),
     lambda w, typed: w.set("S", "A1", typed)),
]


@pytest.mark.parametrize("typed, value", [("5", 5), ("=B1*3", 3), ("", None)])
@pytest.mark.parametrize("door", ANCHOR_DOORS, ids=[d[0] for d in ANCHOR_DOORS])
def test_writing_over_an_anchor_gives_up_its_array_in_one_step(door, typed, value, tmp_path):
    _, open_book, write = door
    w = open_book(ARRAYS)
    original, original_arrays = grid(w), saved_arrays(w, tmp_path)
    write(w, typed)
    assert [w.value("S", a) for a in ("A1", "A2", "A3")] == [value, None, None]
    assert saved_arrays(w, tmp_path) == [("C1", "C1:C2"), ("E1", "E1:E3")]
    ws = openpyxl.load_workbook(tmp_path / "saved.xlsx")["S"]
    assert [ws[a].value for a in ("A1", "A2", "A3")] == [typed if typed.startswith("=") else value, None, None]
    w.undo()
    assert grid(w) == original and saved_arrays(w, tmp_path) == original_arrays
