"""Collaborative replicas of a workbook with spilling and legacy array formulas, written into,
around and over the spill areas by our replicas and npm yjs peers, with the updates delivered
late, out of order, merged and twice: after every delivery each replica shows what a single
workbook shows when the cells its document holds are typed into it and it is opened again."""

import io
import random
import re
import zipfile

import pycrdt
import pytest

import _quorvane_xlsx as qx
from test_collab import Peers, peers  # noqa: F401  (the node peers' fixture)
from xlsx_fixture import build

SHEET = "sheet:0"
SORT = "_xlfn._xlws.SORT(A1:A6)"
FILTER = "_xlfn._xlws.FILTER(A1:A6,A1:A6>4)"
SEQUENCE = "_xlfn.SEQUENCE(B1)"


def arrays(wb):
    s = wb.add_worksheet("Data")
    s.write_column("A1", [5, 3, 9, 1, 7, 4])
    s.write_column("B1", [3, 2, 1])
    s.write_dynamic_array_formula("C1:C6", "=" + SORT, None, 1)
    s.write_dynamic_array_formula("E1:E3", "=" + FILTER, None, 5)
    s.write_dynamic_array_formula("G1:G3", "=" + SEQUENCE, None, 1)
    s.write_array_formula("I1:I3", "{=A1:A3*2}", None, 10)
    s.write_array_formula("J1:J3", "{=SUM(A1:A3*B1:B3)}", None, 30)
    s.write_formula("K1", "=SUM(C1:C6)", None, 29)
    s.write_formula("K2", "=G2+E2", None, 11)


DATA = build(arrays)
GRID = [f"{c}{r}" for r in range(1, 9) for c in "ABCDEFGHIJK"]
# What the sides write: numbers, texts, removals, formulas reading the areas (some of them
# upstream of the arrays, making cycles) and the arrays' own formulas, back at their anchors too.
FORMULAS = [SORT, FILTER, SEQUENCE, "C3", "SUM(C1:C6)", "E2*2", "A2+1", "G3", "I2+J2", "COUNT(E1:E6)"]
# Part of a legacy array (I2, I3, J2, J3) cannot be written, only its anchor.
CELLS = [f"{c}{r}" for r in range(1, 8) for c in "ABCDEGIJ" if not (c in "IJ" and r in (2, 3))]


def contents(book):
    """The cells the document holds, by A1 address: the text that types each of them."""
    doc = pycrdt.Doc()
    doc.apply_update(book.state_as_update())
    out = {}
    for key, content in doc.get("xlsx:sheets", type=pycrdt.Map)[SHEET]["contents"].to_py().items():
        row, col = (int(x) for x in key.split(":"))
        address = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[col] + str(row + 1)
        if content[0] == 1:
            out[address] = "=" + content[1]
        else:
            kind, value = content[1]
            out[address] = {1: repr, 2: lambda v: "'" + v, 3: lambda v: "TRUE" if v else "FALSE"}[int(kind)](value)
    return out


def cells(book):
    return {a: (book.value("Data", a), book.formula("Data", a)) for a in GRID}


def typed_alone(written, client_id):
    """A single workbook into which the cells in `written` are typed, one after another, opened
    again from its save and recalculated: what a cycle through a spill shows depends on the order
    the cells were typed in, not on what they hold."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=client_id)
    opened = contents(book)
    for a in GRID:
        if written.get(a) != opened.get(a):
            book.set("Data", a, written.get(a, ""))
    fresh = qx.Workbook.open(book.save())
    fresh.recalculate()
    return fresh


def run(peers, rng):
    ours = [qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=c) for c in (71, 72)]
    theirs = [peers.join(ours[0], c) for c in (971, 972)]
    sides = len(ours) + len(theirs)
    inbox = [[] for _ in range(sides)]
    alone = iter(range(1000, 100000))

    def typed(kind):
        return [str(rng.randrange(-3, 12)), "x", "", "=" + rng.choice(FORMULAS)][kind]

    def write(side):
        cell = rng.choice(CELLS)
        kind = rng.randrange(4)
        if side < len(ours):
            book = ours[side]
            sv = book.state_vector()
            book.set("Data", cell, typed(kind))
            u = book.diff(sv)
        else:
            col, row = "ABCDEFGHIJK".index(cell[0]), int(cell[1:]) - 1
            c = [{"n": rng.randrange(-3, 12)}, {"s": "x"}, None, {"f": rng.choice(FORMULAS)}][kind]
            u = peers.set(theirs[side - len(ours)], [[f"{row}:{col}", c]])
        if u and u != b"\x00\x00":
            for other in range(sides):
                if other != side:
                    inbox[other].append(u)
        return side

    def check(side, what):
        book = ours[side]
        expected = typed_alone(contents(book), next(alone))
        assert cells(book) == cells(expected), what

    for step in range(70):
        side = write(rng.randrange(sides))
        if side < len(ours):
            check(side, f"step {step}: local write")
        side = rng.randrange(sides)
        box = inbox[side]
        if not box or rng.random() < 0.4:
            continue
        rng.shuffle(box)
        take = box[: rng.randrange(1, len(box) + 1)]
        del box[: len(take)]
        if rng.random() < 0.3:
            box.extend(take[:1])  # delivered again later
        if len(take) > 1 and rng.random() < 0.5:
            take = [bytes.fromhex(peers.call("merge", theirs[0], [u.hex() for u in take]))]
        for u in take:
            if side < len(ours):
                ours[side].apply_update(u)
                check(side, f"step {step}: delivery of {len(take)}")
            else:
                peers.call("apply", theirs[side - len(ours)], u.hex())
    for side in range(sides):
        for u in inbox[side]:
            if side < len(ours):
                ours[side].apply_update(u)
            else:
                peers.call("apply", theirs[side - len(ours)], u.hex())
    for side in range(len(ours)):
        check(side, "the end")
    assert cells(ours[0]) == cells(ours[1])
    canon = {peers.call("canon", name) for name in theirs} | {peers.canon_of(b.state_as_update()) for b in ours}
    assert len(canon) == 1


@pytest.mark.parametrize("seed", range(1, 7))
def test_replicas_agree_in_array_areas(peers, seed):  # noqa: F811
    run(peers, random.Random(seed))


def test_a_write_into_a_spill_blocks_it_on_every_replica():
    a = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=81)
    b = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=82)
    a.set("Data", "A8", "0")
    b.apply_update(a.diff(b.state_vector()))
    with pytest.raises(qx.XlsxError, match="cannot change part of an array: I1:I3"):
        b.set("Data", "I2", "5")
    for cell, typed, anchor in [("C3", "99", "C1"), ("C3", "", "C1"), ("A2", "=C3", "C1")]:
        sv = a.state_vector()
        b.set("Data", cell, typed)
        m = a.apply_update(b.diff(sv))
        assert m.applied and cells(a) == cells(b), (cell, typed)
        if typed in ("99", "5"):
            assert a.value("Data", anchor).code == "#SPILL!" and a.value("Data", cell) == int(typed)
            below = "C4"
            assert anchor in m.changed and below in m.changed and a.value("Data", below) is None


CYCLES = [
    [("A2", "=C3"), ("C2", "x")],  # a value typed into the spill of an array in a cycle blocks it
    [("C2", "x"), ("A6", "=C3")],  # a cell read where a blocked array would spill makes no cycle
    [("A4", "=G3"), ("G1", "=" + FILTER)],  # an array typed to read, through A4, what it spills
    # Arrays behind a cycle, whose ranges the order of typing left different.
    [("A5", "=SUM(C1:C6)"), ("I4", "=" + FILTER)],
    [("A2", "=" + SORT), ("A1", "")],
    [("B1", "=" + FILTER), ("A1", "=C3")],
    [("A4", "x"), ("A5", "=COUNT(E1:E6)")],
    [("B2", "=I2+J2"), ("A6", "=I2+J2"), ("A3", "=" + SEQUENCE)],
    [("A1", "=C3"), ("A5", "-3")],  # behind the cycle, a FILTER of one value, typed or reopened
    [("A4", "x"), ("A3", "=E2*2")],  # a FILTER that, through A3, grows and shrinks what it spills
    # A value typed where an array behind a cycle spills, then taken away again.
    [("C6", "=" + SORT), ("A5", "=E2*2"), ("C7", "5"), ("C7", "")],
]


def saved_arrays(book):
    with zipfile.ZipFile(io.BytesIO(book.save())) as z:
        return sorted(re.findall(r'<c r="([A-Z]+\d+)"[^>]*><f t="array" ref="([^"]+)"',
                                 z.read("xl/worksheets/sheet1.xml").decode()))


# Reopened, a typed array left in a cycle is a file's array, which shows "" there, not 0: the
# third case is compared on the collaborative kind alone, where every formula is typed.
@pytest.mark.parametrize("kind, writes", [(k, w) for k in ("plain", "collaborative") for w in CYCLES
                                          if k == "collaborative" or w is not CYCLES[2]])
def test_cycles_through_spill_areas_end_as_a_reopened_save_shows_them(writes, kind):
    if kind == "plain":
        fresh, reopen = lambda: qx.Workbook.open_recalculated(DATA), qx.Workbook.open  # noqa: E731
    else:
        fresh = lambda: qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=71)  # noqa: E731
        reopen = lambda data: qx.Workbook.open_collaborative(data, client_id=72)  # noqa: E731
    opened, other = fresh(), fresh()
    for cell, text in writes:
        opened.set("Data", cell, text)
    # The same cells typed in the opposite order end in the same workbook.
    for cell, text in reversed(list(dict(writes).items())):
        other.set("Data", cell, text)
    expected = reopen(opened.save())
    expected.recalculate()
    shown = (cells(expected), saved_arrays(expected))
    assert (cells(opened), saved_arrays(opened)) == shown
    assert (cells(other), saved_arrays(other)) == shown
    opened.recalculate()
    assert (cells(opened), saved_arrays(opened)) == shown


def test_a_legacy_array_written_over_is_no_cycle_through_its_old_range():
    # J1:J3 is the file's legacy array; SORT written over its anchor is blocked by J5, so A2
    # reading J2 reads nothing the new formula fills.
    a = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=81)
    b = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=82)
    for cell, text in [("J5", "=" + SEQUENCE), ("A2", "=J2"), ("J1", "=" + SORT)]:
        sv = b.state_vector()
        a.set("Data", cell, text)
        b.apply_update(a.diff(sv))
    for book in (a, b):
        book.recalculate()
        reopened = qx.Workbook.open(book.save())
        reopened.recalculate()
        assert book.value("Data", "J1").code == "#SPILL!" and book.value("Data", "A2") == 0
        assert cells(book) == cells(reopened)


def written(book, door, edits):
    if door == "set":
        return [book.set("Data", a, t) for a, t in edits][-1]
    if door == "set_many":
        return book.set_many("Data", edits)
    return book.accept_proposal(book.propose("bot", [("Data", a, t) for a, t in edits]).id)


def reopened(book):
    fresh = qx.Workbook.open(book.save())
    fresh.recalculate()
    return cells(fresh)


def opened(kind):
    if kind == "plain":
        return qx.Workbook.open_recalculated(DATA)
    return qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=73)


# E2 is what FILTER spilled there: clearing it, alone or after a write in the same edit, is no
# change; anything else written over it is undone to a cell the array fills again.
SPILLED_CELL_EDITS = [
    ("set", [("E2", "")], False),
    ("set_many", [("E2", "5"), ("E2", "")], False),
    ("proposal", [("E2", "5"), ("E2", "")], False),
    ("set", [("E2", "5")], True),
    ("set", [("E2", "9")], True),
    ("set_many", [("E2", "5"), ("E2", ""), ("B5", "1")], True),
    ("proposal", [("E2", "5"), ("E2", ""), ("A3", "2")], True),
    ("set_many", [("E2", "x"), ("A2", "8")], True),
    ("proposal", [("E3", "=A1"), ("E3", ""), ("A1", "1")], True),
    ("proposal", [("E2", "9"), ("A6", "6")], True),
]


@pytest.mark.parametrize("kind", ["plain", "collaborative"])
@pytest.mark.parametrize("door, edits, changes", SPILLED_CELL_EDITS)
def test_a_spilled_cell_holds_nothing_a_write_over_it_or_its_undo_keeps(kind, door, edits, changes):
    book = opened(kind)
    before, version, depth = cells(book), book.version(), book.history().undo_depth
    assert bool(written(book, door, edits)) == changes
    after = cells(book)
    assert after == reopened(book)
    if not changes:
        assert after == before and book.version() == version and book.history().undo_depth == depth
        return
    for _ in range(2):
        assert book.undo() and cells(book) == before == reopened(book)
        assert book.redo() and cells(book) == after == reopened(book)


def held(wb):
    s = wb.add_worksheet("Data")
    s.write_number("A1", 3)
    s.write_dynamic_array_formula("R1:R3", "=NOSUCHFN(A1)", None, 1)
    s.write_number("R2", 2)
    s.write_number("R3", 3)


def test_a_value_typed_where_an_array_held_its_values_is_the_users():
    # The array names an unknown function: it keeps what the file holds and spills nothing, so
    # a value typed into its range is content the user can clear, and undoing it brings back
    # the file's value.
    book = qx.Workbook.open_recalculated(build(held))
    column = lambda: [book.value("Data", f"R{r}") for r in (1, 2, 3)]  # noqa: E731
    assert book.set("Data", "R2", "5") and column() == [1, 5, 3]
    assert book.set("Data", "R2", "") and column() == [1, None, 3]
    book.undo()
    book.undo()
    assert column() == [1, 2, 3]
