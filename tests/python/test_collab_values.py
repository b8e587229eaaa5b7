"""Equal documents give equal values: two module replicas and two npm yjs peers write numbers,
texts, removals, formats and formulas over spills, cycles through them and legacy arrays, undo
and redo, and take each other's updates late, out of order, merged and twice. After every
delivery a replica shows what its save shows once opened again and recalculated, and
two replicas holding the same cells show the same values.

Seeded and replayable: QX_COLLAB_VALUES_SEEDS=first:count runs more histories (the default is a
few short ones), QX_COLLAB_VALUES_STEPS sets their length."""

import io
import os
import random
import re
import zipfile

import openpyxl
import pytest

import _quorvane_xlsx as qx
from test_collab import Peers, peers  # noqa: F401  (the node peers' fixture)
from test_collab_arrays import contents
from xlsx_fixture import build

SHEET = "sheet:0"
FILTER = "_xlfn._xlws.FILTER(A1:A6,A1:A6>4)"
SORT = "_xlfn._xlws.SORT(A1:A6)"
SEQUENCE = "_xlfn.SEQUENCE(B1)"


def sheet(wb):
    s = wb.add_worksheet("Data")
    s.write_column("A1", [5, 3, 9, 1, 7, 4])
    s.write_column("B1", [2, 0, 1])
    s.write_dynamic_array_formula("E1:E3", "=" + FILTER, None, 5)
    s.write_dynamic_array_formula("G1:G2", "=" + SEQUENCE, None, 1)
    s.write_array_formula("I1:I3", "{=A1:A3*2}", None, 10)
    s.write_formula("K1", "=SUM(E1:E3)", None, 21)


DATA = build(sheet)
COLS = "ABCDEFGHIJK"
GRID = [f"{c}{r}" for r in range(1, 9) for c in COLS]
# Formulas reading the spills (some of them upstream of the arrays: cycles through a spill), the
# arrays' own formulas and formulas of one value that were arrays.
FORMULAS = [FILTER, SORT, SEQUENCE, "E2", "SUM(E1:E6)", "K1+1", "A2+1", "G2*3", "I2", "COUNT(E1:E6)",
            "1/0", "_xlfn._xlws.FILTER(A1:A6,A1:A6>8)", "SUM(A1:A6)", "A1:A3", "B1:B2*2"]
# Part of a legacy array cannot be written, only its anchor.
CELLS = [f"{c}{r}" for r in range(1, 8) for c in "ABCDEGIK" if not (c == "I" and r in (2, 3))]


def values(book):
    return {a: book.value("Data", a) for a in GRID}


def reopened(book):
    """The book's save opened again and recalculated."""
    fresh = qx.Workbook.open(book.save())
    fresh.recalculate()
    return values(fresh)


def history(peers, rng, steps):
    ours = [qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=c) for c in (61, 62)]
    theirs = [peers.join(ours[0], c) for c in (961, 962)]
    formats = peers.call("formats", theirs[0])
    sides = len(ours) + len(theirs)
    inbox = [[] for _ in range(sides)]

    def typed(kind):
        return [str(rng.randrange(-3, 12)), "x", "", "=" + rng.choice(FORMULAS)][kind]

    def write(side):
        cell = rng.choice(CELLS)
        kind = rng.randrange(6)
        if side < len(ours):
            book = ours[side]
            sv = book.state_vector()
            if kind == 4 and book.can_undo:
                book.undo()
            elif kind == 5 and book.can_redo:
                book.redo()
            elif kind == 5:
                book.set_number_format("Data", cell, rng.choice(["0.00", "0%", "General"]))
            else:
                book.set("Data", cell, typed(kind % 4))
            u = book.diff(sv)
        else:
            col, row = COLS.index(cell[0]), int(cell[1:]) - 1
            name = theirs[side - len(ours)]
            if kind == 4:
                u = peers.call("undo", name)
                u = bytes.fromhex(u) if u else None
            elif kind == 5:
                u = peers.call("style", name, SHEET, [[f"{row}:{col}", rng.choice(formats)]])
                u = bytes.fromhex(u) if u else None
            else:
                c = [{"n": rng.randrange(-3, 12)}, {"s": "x"}, None, {"f": rng.choice(FORMULAS)}][kind % 4]
                u = peers.set(name, [[f"{row}:{col}", c]])
        if u and u != b"\x00\x00":
            for other in range(sides):
                if other != side:
                    inbox[other].append(u)

    def check(what):
        for book in ours:
            assert values(book) == reopened(book), what
        if contents(ours[0]) == contents(ours[1]):
            assert values(ours[0]) == values(ours[1]), what

    def deliver(side, take):
        for u in take:
            if side < len(ours):
                ours[side].apply_update(u)
                check(f"delivery of {len(take)} to {side}")
            else:
                peers.call("apply", theirs[side - len(ours)], u.hex())

    for step in range(steps):
        write(rng.randrange(sides))
        side = rng.randrange(sides)
        box = inbox[side]
        if not box or rng.random() < 0.3:
            continue
        rng.shuffle(box)
        take = box[: rng.randrange(1, len(box) + 1)]
        del box[: len(take)]
        if rng.random() < 0.3:
            box.extend(take[:1])  # delivered again later
        if len(take) > 1 and rng.random() < 0.5:
            take = [bytes.fromhex(peers.call("merge", theirs[0], [u.hex() for u in take]))]
        deliver(side, take)
    for side in range(sides):
        deliver(side, inbox[side])
    check("the end")
    assert contents(ours[0]) == contents(ours[1])
    assert values(ours[0]) == values(ours[1])


def seeds():
    first, _, count = os.environ.get("QX_COLLAB_VALUES_SEEDS", "1:4").partition(":")
    return range(int(first), int(first) + int(count or 1))


@pytest.mark.parametrize("seed", seeds())
def test_equal_documents_show_equal_values(peers, seed):  # noqa: F811
    history(peers, random.Random(seed), int(os.environ.get("QX_COLLAB_VALUES_STEPS", "40")))


@pytest.mark.parametrize("writes, anchor, shown", [
    ([("G2", "5"), ("B1", "")], "G1", 1),  # SEQUENCE of nothing over a range the file recorded
    ([("G2", "0"), ("B1", "")], "G1", 1),  # the value the file held there: typed, not spilled
    ([("G2", "x"), ("G1", "=1/0")], "G1", "#DIV/0!"),
    ([("E3", "1"), ("E1", "=_xlfn._xlws.FILTER(A1:A6,A1:A6>8)")], "E1", 9),
])
def test_a_dynamic_array_of_one_value_spills_nothing_on_every_replica(writes, anchor, shown):
    a = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=81)
    b = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=82)
    for cell, typed in writes:
        sv = b.state_vector()
        a.set("Data", cell, typed)
        b.apply_update(a.diff(sv))
    for book in (a, b):
        got = book.value("Data", anchor)
        assert (got.code if isinstance(got, qx.CellError) else got) == shown
        assert values(book) == reopened(book) == values(a)


def legacy_sheet(wb):
    s = wb.add_worksheet("Data")
    s.write_column("A1", [1, 2, 3])
    s.write_column("B1", [4, 5, 6])
    # Legacy formulas: a range where one value is wanted gives the value in the formula's row.
    s.write_formula("C2", "=A1:A3", None, 2)
    s.write_formula("D4", "=CONCATENATE(A1:A3)", None, "#VALUE!")
    s.write_formula("E1", "=SUM(A1:A3)", None, 6)


LEGACY = build(legacy_sheet)
LEGACY_CELLS = [f"{c}{r}" for r in range(1, 6) for c in "ABCDEFGHIJ"]


def sheet_xml(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read("xl/worksheets/sheet1.xml").decode()


def shown(book):
    return {a: book.value("Data", a) for a in LEGACY_CELLS}


def plain_reopen(book):
    fresh = qx.Workbook.open(book.save())
    fresh.recalculate()
    return shown(fresh)


def test_file_formulas_keep_their_kind_and_typed_ones_save_as_they_read():
    plain = qx.Workbook.open(LEGACY)
    plain.recalculate()
    a = qx.Workbook.open_collaborative(LEGACY, recalculate=True, client_id=91)
    b = qx.Workbook.open_collaborative(LEGACY, recalculate=True, client_id=92)
    # The file's legacy formulas read as legacy formulas on every replica: nothing spills.
    assert shown(a) == shown(plain)
    assert a.value("Data", "C2") == 2 and a.value("Data", "C3") is None and a.value("Data", "D4").code == "#VALUE!"
    typed = [("F4", "=CONCATENATE(A1:A3)"), ("G5", '=TEXTJOIN(",",1,A1:A3&"x")'), ("H1", "=SUM(A1:A3*B1:B3)"),
             ("I1", "=A1+1"), ("J1", "=SUM(A1:A3)")]
    for book in (a, plain):
        for cell, text in typed:
            sv = b.state_vector()
            book.set("Data", cell, text)
            if book is a:
                b.apply_update(a.diff(sv))
    for book in (a, b, plain):
        # Typed, a formula is a dynamic array: one value here, where the legacy reading gives another.
        assert book.value("Data", "F4") == "123" and book.value("Data", "G5") == "1x,2x,3x"
        assert book.value("Data", "H1") == 32 and book.value("Data", "D4").code == "#VALUE!"
        xml = sheet_xml(book.save())
        for cell in ("F4", "G5", "H1"):
            assert re.search(rf'<c r="{cell}"[^>]* cm="1"><f t="array" ref="{cell}">', xml), cell
        for cell in ("I1", "J1", "D4", "C2"):  # plain formulas, and the file's own, stay plain
            assert re.search(rf'<c r="{cell}"[^>]*><f>', xml), cell
        assert plain_reopen(book) == shown(book)
    assert shown(a) == shown(b) == shown(plain)
    # A replica opened from a replica's save reads the typed formulas as the file now holds them.
    again = qx.Workbook.open_collaborative(a.save(), recalculate=True, client_id=93)
    assert shown(again) == shown(a)


def filtered_sheet():
    """A sheet filter whose criteria hide rows 3, 5 and 7, and a table filter hiding its row 4;
    row 9 is hidden by hand, in no filter."""
    from openpyxl.worksheet.filters import AutoFilter
    from openpyxl.worksheet.table import Table
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["D1"] = "n", "m"
    for r in range(2, 10):
        ws.cell(r, 1, r)
        ws.cell(r, 4, r * 10)
    ws.auto_filter.ref = "A1:A8"
    ws.auto_filter.add_filter_column(0, ["2", "4", "6", "8"])
    table = Table(displayName="T", ref="D1:D6")
    table.autoFilter = AutoFilter(ref="D1:D6")
    table.autoFilter.add_filter_column(0, ["20", "40", "50", "60"])
    ws.add_table(table)
    for r in (3, 5, 7, 4, 9):
        ws.row_dimensions[r].hidden = True
    for i, f in enumerate(["SUBTOTAL(9,A2:A9)", "SUBTOTAL(109,A2:A9)", "_xlfn.AGGREGATE(9,5,A2:A9)",
                           "SUBTOTAL(9,D2:D9)", "SUBTOTAL(103,T[m])", "_xlfn.AGGREGATE(4,1,D2:D9)"]):
        ws.cell(i + 1, 6, "=" + f)
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


@pytest.mark.parametrize("seed", range(3))
def test_rows_a_filter_hid_count_alike_on_every_replica(peers, seed):  # noqa: F811
    data = filtered_sheet()
    rng = random.Random(seed)
    ours = [qx.Workbook.open_collaborative(data, recalculate=True, client_id=c) for c in (71, 72)]
    peer = peers.join(ours[0], 971)
    totals = [f"F{r}" for r in range(1, 7)]
    # Filtered rows (3, 4, 5, 7) pass out of every total; row 9, hidden by hand, out of 109 and AGGREGATE's.
    assert [ours[1].value("Data", a) for a in totals] == [25, 16, 16, 250, 2, 80]

    def check():
        for book in ours:
            fresh = qx.Workbook.open_recalculated(book.save())
            assert [book.value("Data", a) for a in totals] == [fresh.value("Data", a) for a in totals]
        assert [ours[0].value("Data", a) for a in totals] == [ours[1].value("Data", a) for a in totals]

    for _ in range(20):
        row = rng.randrange(2, 10)
        col = rng.choice("AD")
        side = rng.randrange(3)
        if side < 2:
            book = ours[side]
            sv = book.state_vector()
            book.set("Data", f"{col}{row}", str(rng.randrange(100)))
            u = book.diff(sv)
        elif rng.random() < 0.5:
            u = peers.set(peer, [[f"{row - 1}:{'AD'.index(col) * 3}", {"n": rng.randrange(100)}]])
        else:  # the peer hides or shows a row
            u = bytes.fromhex(peers.call("put", peer, SHEET, "rowHeights", [[str(row - 1), rng.choice([0, 15])]]))
        for k, book in enumerate(ours):
            if k != side:
                book.apply_update(u)
        if side < 2:
            peers.call("apply", peer, u.hex())
        check()
