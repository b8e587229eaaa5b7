"""References in either letter case, references over a span of sheets, and names holding a
LAMBDA, at the doors that reach the formula language: typed input, a file read, a JSON request,
a save and a reopen."""

import io
import json

import openpyxl
import pytest

import _quorvane_xlsx as qx
from test_collab import peers  # noqa: F401  (the node peers' fixture)
from xlsx_fixture import build


def book(extra=None):
    def fill(wb):
        for name in ("First", "Middle", "Last", "After"):
            s = wb.add_worksheet(name)
        for i, name in enumerate(("First", "Middle", "Last", "After")):
            s = wb.get_worksheet_by_name(name)
            s.write_number("A1", 10 * (i + 1))  # 10, 20, 30, 40
            s.write_number("A2", i + 1)
            s.write_string("A3", "t")
        if extra:
            extra(wb)
    return build(fill)


CASES = [
    # typed formula, value, text stored
    ("=sum(a1:a2)", 11, "SUM(A1:A2)"),
    ("=a1+1", 11, "A1+1"),
    ("=$a$1*2", 20, "$A$1*2"),
    ("=SUM(a:a)", 11, "SUM(A:A)"),
    ("=sum(1:2)", 11, "SUM(1:2)"),
    ("=middle!a1+Last!$a$2", 23, "middle!A1+Last!$A$2"),
    ("='Middle'!a1", 20, "'Middle'!A1"),
    ('=len("a1 sum")&true', "6TRUE", 'LEN("a1 sum")&TRUE'),
    ("=nosuch(a1)", "#NAME?", "nosuch(A1)"),
]


@pytest.mark.parametrize("typed,value,stored", CASES)
def test_typed_references_read_in_either_case(typed, value, stored):
    wb = qx.Workbook.open(book())
    wb.set("First", "C5", typed)
    got = wb.value("First", "C5")
    assert (got.code if isinstance(got, qx.CellError) else got) == value
    assert wb.formula("First", "C5") == stored
    saved = openpyxl.load_workbook(io.BytesIO(wb.save()))["First"]["C5"].value
    assert saved == "=" + stored


def test_lower_case_references_read_from_a_file_and_a_request():
    def extra(wb):
        s = wb.get_worksheet_by_name("First")
        s.write_formula("D1", "=sum(a1:a2)", None, 11)
        s.write_formula("D2", "=d1*2", None, 22)
    data = book(extra)
    wb = qx.Workbook.open_recalculated(data)
    assert (wb.value("First", "D1"), wb.value("First", "D2")) == (11, 22)
    assert wb.formula("First", "D1") == "sum(a1:a2)"  # kept as read
    wb.set("First", "A1", "100")
    assert (wb.value("First", "D1"), wb.value("First", "D2")) == (101, 202)
    request = {"expectVersion": wb.version(), "steps": [
        {"op": "setFormulas", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "E1"}},
         "formulas": [["a1+a2"]]}]}
    json.loads(wb.apply_edits_json(json.dumps(request)))
    assert wb.value("First", "E1") == 101


THREE_D = [
    ("=SUM(First:Last!A1)", 60),
    ("=SUM(Last:First!A1:A2)", 66),
    ("=AVERAGE(First:Last!A1)", 20),
    ("=COUNT(First:Last!A1:A3)", 6),
    ("=COUNTA(First:Last!A1:A3)", 9),
    ("=MAX(First:Middle!A1)", 20),
    ("=MIN(Middle:After!A2)", 2),
    ("=PRODUCT(First:Middle!A2)", 2),
    ("=SUM('First:Middle'!A1)", 30),
    ("=SUM(First:Last!A:A)", 66),
    ("=SUM(first:last!a1)", 60),
    ("=SUM(First:Nowhere!A1)", "#REF!"),
]


@pytest.mark.parametrize("formula,value", THREE_D)
def test_references_over_a_span_of_sheets(formula, value):
    wb = qx.Workbook.open(book())
    wb.set("After", "C1", formula)
    got = wb.value("After", "C1")
    assert (got.code if isinstance(got, qx.CellError) else got) == value


def test_a_span_of_sheets_follows_edits_and_a_save():
    def extra(wb):
        wb.get_worksheet_by_name("After").write_formula("C1", "=SUM(First:Last!A1)", None, 60)
    wb = qx.Workbook.open(book(extra))
    wb.set("Middle", "A1", "200")
    assert wb.value("After", "C1") == 240
    reopened = qx.Workbook.open(wb.save())
    assert reopened.value("After", "C1") == 240 and reopened.formula("After", "C1") == "SUM(First:Last!A1)"


def lambda_book():
    def extra(wb):
        wb.define_name("twice", "=_xlfn.LAMBDA(_xlpm.x,_xlpm.x*2)")
        wb.define_name("addrate", "=_xlfn.LAMBDA(_xlpm.v,_xlpm.v+First!$A$2)")
        s = wb.get_worksheet_by_name("First")
        s.write_formula("D1", "=twice(21)", None, 0)
        s.write_formula("D2", "=addrate(A1)", None, 0)
        s.write_formula("D3", "=_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.y,_xlpm.y+1),f(2))", None, 0)
    return book(extra)


def test_names_holding_a_lambda_are_callable():
    wb = qx.Workbook.open_recalculated(lambda_book())
    assert [wb.value("First", a) for a in ("D1", "D2", "D3")] == [42, 11, 3]
    wb.set("First", "A2", "5")  # the name's body reads First!A2
    assert wb.value("First", "D2") == 15
    wb.set("First", "E1", "=TWICE(D1)+LET(g,LAMBDA(z,z*3),g(1))")
    assert wb.value("First", "E1") == 87
    reopened = qx.Workbook.open_recalculated(wb.save())
    assert reopened.value("First", "E1") == 87


# (typed, as stored, the column it shows from row 1 down): a typed array spills and one value
# spills nothing, references and function names are stored upper-cased and texts as typed, and
# names holding a LAMBDA are called.
TYPED = [
    ("=sequence(3)", "SEQUENCE(3)", [1, 2, 3, None]),
    ("=SEQUENCE(1)", "SEQUENCE(1)", [1, None]),
    ('=sum(first!a1:a2)&"a1"', 'SUM(first!A1:A2)&"a1"', ["11a1", None]),
    ("=twice(a2)", "twice(A2)", [2, None]),
    ("=let(g,lambda(z,z*3),g(a2))+TWICE(1)", "LET(g,LAMBDA(z,z*3),g(A2))+TWICE(1)", [5, None]),
]


def request(w, a1, typed, op):
    step = {"op": op, "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": a1}}}
    step["formulas" if op == "setFormulas" else "inputs"] = [[typed[1:] if op == "setFormulas" else typed]]
    assert json.loads(w.apply_edits_json(json.dumps({"expectVersion": w.version(), "steps": [step]})))["ok"]


# Every door that writes formula text, as (name, write(book, peer, a1, typed), undo(book, peer)).
WRITE_DOORS = [
    ("set", lambda w, p, a, t: w.set("First", a, t), None),
    ("set_many", lambda w, p, a, t: w.set_many("First", [(a, t), ("Z9", "1")]), None),
    ("proposal", lambda w, p, a, t: w.accept_proposal(w.propose("bot", [("First", a, t)]).id), None),
    ("setCellInputs", lambda w, p, a, t: request(w, a, t, "setCellInputs"), None),
    ("setFormulas", lambda w, p, a, t: request(w, a, t, "setFormulas"), None),
    ("replica", lambda w, p, a, t: w.set("First", a, t), None),
    ("peer", lambda w, p, a, t: w.apply_update(p.set(p.name, [[f"0:{ord(a[0]) - 65}", {"f": t[1:]}]])),
     lambda w, p: w.apply_update(bytes.fromhex(p.call("undo", p.name)))),
]


@pytest.mark.parametrize("door", WRITE_DOORS, ids=[d[0] for d in WRITE_DOORS])
def test_typed_formulas_behave_alike_at_every_door(peers, door):  # noqa: F811
    name, write, undo = door
    data = lambda_book()
    collaborative = name in ("replica", "peer")
    w = qx.Workbook.open_collaborative(data, client_id=31) if collaborative else qx.Workbook.open(data)
    other = qx.Workbook.open_collaborative(data, client_id=32) if collaborative else None
    if name == "peer":
        peers.name = peers.join(w, 931)
    columns = "EGIKM"
    for col, (typed, _, _) in zip(columns, TYPED):
        write(w, peers, f"{col}1", typed)

    def shown(book, col, rows):
        return [v.code if isinstance(v, qx.CellError) else v for v in (book.value("First", f"{col}{r}") for r in range(1, rows + 1))]

    books = [w, qx.Workbook.open_recalculated(w.save())]
    if other:
        other.apply_update(w.state_as_update())
        books.append(other)
    for col, (_, stored, column) in zip(columns, TYPED):
        assert w.formula("First", f"{col}1") == stored
        for book in books:
            assert shown(book, col, len(column)) == column, (col, book is w)
    for _ in TYPED:
        undo(w, peers) if undo else w.undo()
    assert all(shown(w, col, 4) == [None] * 4 for col in columns)
