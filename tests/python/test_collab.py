"""Collaborative workbooks kept in step with npm yjs peers: a peer's cell writes reach the model
and its dependants, late and repeated updates, updates that must be refused without a trace, and
random histories on our replicas and yjs documents that end equal everywhere, and our workbooks
kept in step with y-websocket providers over a real relay."""

import io
import json
import os
import random
import select
import shutil
import subprocess
import time
import zipfile
from pathlib import Path

import openpyxl
import pycrdt
import pytest

import _quorvane_xlsx as qx

ROOT = Path(__file__).resolve().parents[2]
SHEET = "sheet:0"


class Peers:
    """The yjs documents of one node process, by name."""

    def __init__(self, proc):
        self.proc = proc
        self.count = 0

    def call(self, *cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        assert "error" not in answer, answer
        return answer["ok"]

    def join(self, book, client_id):
        """A new yjs document holding `book`'s whole state."""
        self.count += 1
        name = f"p{self.count}"
        self.call("new", name, client_id)
        self.call("apply", name, book.state_as_update().hex())
        return name

    def set(self, name, edits):
        u = self.call("set", name, SHEET, edits)
        return bytes.fromhex(u) if u else None

    def canon_of(self, update):
        """The canonical text of a fresh yjs document given `update`."""
        self.count += 1
        name = f"c{self.count}"
        self.call("new", name, 1)
        self.call("apply", name, update.hex())
        return self.call("canon", name)


@pytest.fixture(scope="module")
def peers():
    node = shutil.which("node")
    if not node:
        pytest.skip("node is not installed")
    env = dict(os.environ, NODE_PATH=str(ROOT / "node_modules"))
    proc = subprocess.Popen([node, str(Path(__file__).with_name("yjs_peer.js"))], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=env)
    yield Peers(proc)
    proc.stdin.close()
    proc.wait(timeout=60)


def workbook_bytes():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 6):
        ws.cell(r, 1, r)
        ws.cell(r, 2, r * 10)
    ws["C1"] = "=SUM(A1:A5)"
    ws["C2"] = "=A1*B1"
    ws["C3"] = '=A2&"x"'
    wb.create_sheet("Other")["A1"] = "=Data!C1+1"
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


DATA = workbook_bytes()
GRID = [f"{c}{r}" for r in range(1, 7) for c in "ABCD"]


def values(book):
    return {(s, a): book.value(s, a) for s in ("Data", "Other") for a in GRID}


def test_peer_cell_writes_reach_the_model_and_its_dependants(peers):
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=11)
    peer = peers.join(book, 901)
    before = book.version()
    u = peers.set(peer, [["0:0", {"n": 100}], ["1:0", {"s": "two"}], ["4:1", None], ["5:3", {"f": "C1*2"}]])
    m = book.apply_update(u)
    assert m.applied
    assert sorted(m.changed) == sorted(["A1", "A2", "B5", "C1", "C2", "C3", "D6", "Other!A1"])
    assert book.value("Data", "A1") == 100
    assert book.value("Data", "A2") == "two"
    assert book.value("Data", "B5") is None
    assert book.value("Data", "C1") == 112  # the text in A2 is skipped by SUM
    assert book.value("Data", "C3") == "twox"
    assert book.value("Data", "D6") == 224
    assert book.value("Other", "A1") == 113
    assert book.formula("Data", "D6") == "C1*2"
    assert book.version() != before
    assert book.last_calculation().changed == len(m.changed)
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", peer)

    # The same update again finds nothing new.
    version = book.version()
    again = book.apply_update(u)
    assert not again and again.changed == [] and book.version() == version


def test_an_undo_counts_in_the_last_calculation_the_cells_it_changed():
    # The document holds the values formulas had when they were written: once A1 changed, those of
    # C1, C2 and Other!A1 are stale there, and a step elsewhere changes none of them.
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=13)
    book.set("Data", "A1", "100")
    for typed, before, after in (("7", None, 7), ("=C2+1", 7, 1001)):
        book.set("Data", "D6", typed)
        for step, value in ((book.undo, before), (book.redo, after)):
            m = step()
            assert m.changed == ["D6"]
            assert book.last_calculation().changed == 1
            assert book.value("Data", "D6") == value
            assert (book.value("Data", "C1"), book.value("Data", "C2"), book.value("Other", "A1")) == (114, 1000, 115)


def test_late_updates_wait_and_integrate_once_their_predecessors_arrive(peers):
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=12)
    peer = peers.join(book, 902)
    first = peers.set(peer, [["0:0", {"n": 7}]])
    second = peers.set(peer, [["0:0", {"n": 8}], ["2:0", {"n": 30}]])
    # Both writes wait for the first; the removal of the old A3 (a deletion of the opened
    # document's item) integrates at once, as it does in yjs.
    waiting = book.apply_update(second)
    assert sorted(waiting.changed) == ["A3", "C1", "Other!A1"]
    assert book.value("Data", "A1") == 1 and book.value("Data", "A3") is None
    probe = peers.join(qx.Workbook.open_collaborative(DATA, client_id=99), 999)
    peers.call("apply", probe, second.hex())
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", probe)
    # Sent twice while it waits: nothing more integrates.
    version = book.version()
    assert not book.apply_update(second) and book.version() == version
    m = book.apply_update(first)
    assert m.applied and sorted(m.changed) == sorted(["A1", "A3", "C1", "C2", "Other!A1"])
    assert book.value("Data", "A1") == 8 and book.value("Data", "C1") == 49
    assert book.dropped_updates() == []
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", peer)


def test_merged_updates_and_our_replicas_in_step(peers):
    a = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=13)
    b = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=14)
    sv = b.state_vector()
    a.set("Data", "A5", "50")
    a.set("Data", "D1", "=C1/2")
    m = b.apply_update(a.diff(sv))
    assert sorted(m.changed) == sorted(["A5", "C1", "D1", "Other!A1"])
    assert values(a) == values(b)
    assert b.value("Data", "D1") == 30


def test_a_removal_the_model_cannot_see_still_reaches_the_document(peers):
    # A cell pointed at the format with nothing set looks as it did unstyled; taking the pointer
    # away again changes only the document, which must keep it as the peer does.
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=16)
    peer = peers.join(book, 906)
    plain = next(k for k, text in peers.call("json", peer)["xlsx:cell-formats"].items() if '"name":null' in text)
    for key in (plain, None):
        assert book.apply_update(bytes.fromhex(peers.call("style", peer, SHEET, [["0:2", key]]))).applied
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", peer)


def snapshot(book):
    return book.version(), book.state_vector(), book.state_as_update(), values(book)


def test_refused_updates_change_nothing(peers):
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=15)
    peer = peers.join(book, 903)
    good = peers.set(peer, [["0:0", {"n": 5}]])
    before = snapshot(book)
    # The last one integrates its first block and is refused at its second.
    half = bytes.fromhex("01020900280101" "6d016b017d0108000900017d0200")
    for bad in [b"", b"\x00", b"\xff\xff\xff", good[:-3], good + b"\x07", bytes([1, 1, 200, 1, 0]), half]:
        with pytest.raises((qx.InvalidUpdateError, qx.XlsxError)):
            book.apply_update(bad)
        assert snapshot(book) == before, bad
    with pytest.raises(qx.XlsxError, match="exceeds the 67108864-byte limit"):
        book.apply_update(bytes(qx.MAX_COLLABORATION_BYTES + 1))
    with pytest.raises(TypeError):
        book.apply_update(bytearray(good))

    # Valid Yjs that breaks the workbook's structure: a renamed sheet, a row inserted (the
    # structure of a collaborative workbook is frozen), a root the schema lacks.
    for client, (name, message) in enumerate([("rename", "frozen workbook structure"), ("shift", "frozen workbook structure"),
                                              ("text", "roots do not match the schema")], 904):
        p = peers.join(book, client)
        u = bytes.fromhex(peers.call(name, p, SHEET) if name != "text" else peers.call(name, p))
        with pytest.raises(qx.XlsxError, match=message):
            book.apply_update(u)
        assert snapshot(book) == before, name
    assert book.apply_update(good).applied
    assert book.value("Data", "A1") == 5

    plain = qx.Workbook.open(DATA)
    with pytest.raises(qx.NotCollaborativeError):
        plain.apply_update(good)


def test_updates_that_wait_on_a_refused_one_are_reported(peers):
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=17)
    peer = peers.join(book, 908)
    other = peers.join(book, 909)
    bad = bytes.fromhex(peers.call("text", peer))  # at the peer's clock 0
    later = peers.set(peer, [["5:3", {"n": 5}]])  # D6, empty: nothing of it integrates alone
    queued = peers.set(peer, [["5:2", {"n": 6}]])
    reason = "update depends on client 908 clock 0, which came in an update that was refused"

    assert not book.apply_update(queued)  # waits, as it may yet integrate
    with pytest.raises(qx.CollaborativeStateError):
        book.apply_update(bad)
    before = snapshot(book)
    with pytest.raises(qx.InvalidUpdateError, match=f"^invalid Crd v1 update: {reason}$"):
        book.apply_update(later)
    assert snapshot(book) == before and book.dropped_updates() == []
    # The queued one goes with the next update's retry, with the same reason.
    assert book.apply_update(peers.set(other, [["0:0", {"n": 3}]])).applied
    assert book.dropped_updates() == [(queued, reason)]
    assert book.value("Data", "A1") == 3 and book.value("Data", "C6") is None and book.value("Data", "D6") is None


def test_what_follows_a_refused_update_of_its_peer_is_reported_never_silent(peers):
    """Refused for its structure (a root Y.Text, which the schema has no place for): the peer's
    next write names the refused dependency."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=18)
    peer = peers.join(book, 910)
    bad = bytes.fromhex(peers.call("text", peer))
    with pytest.raises(qx.CollaborativeStateError):
        book.apply_update(bad)
    before = snapshot(book)
    reason = "update depends on client 910 clock 0, which came in an update that was refused"
    for update in [peers.set(peer, [["5:3", {"n": 5}]])]:
        with pytest.raises(qx.InvalidUpdateError, match=f"^invalid Crd v1 update: {reason}$"):
            book.apply_update(update)
        assert snapshot(book) == before and book.dropped_updates() == []


def put(peers, name, where, edits):
    """Raw entries of one of the sheet's maps (or of a root map: where = (None, root))."""
    sheet, m = where if isinstance(where, tuple) else (SHEET, where)
    u = peers.call("put", name, sheet, m, edits)
    return bytes.fromhex(u) if u else None


def vint(n):
    out = bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
        if not n:
            return bytes(out)


def vstr(text):
    return vint(len(text)) + text.encode()


def saved_again(book):
    """What the saved file of the workbook shows once opened again."""
    return model(qx.Workbook.open(book.save()))


# Entries the schema refuses, each with the reason the workbook gives for leaving it out.
INVALID = [
    ("contents", "0:0", [{"big": 7}, "x"], "unsupported cell content kind 7"),
    ("contents", "1:0", {"text": "hi"}, "cell content 1:0 is not an atomic value"),
    ("contents", "2:0", "x", "cell content is not an array"),
    ("contents", "09", [{"big": 0}, [{"big": 2}, "x"]], "invalid cell key 09"),
    ("styles", "0:1", 5.0, "cell style 0:1 is not a string"),
    ("styles", "1:1", "f" * 64, "cell style 1:1 references an unknown format"),
    ("colWidths", "2", "wide", "invalid numeric value at 2"),
    ("rowHeights", "1048576", 20.0, "row height key 1048576 is out of bounds"),
    # Past what a workbook holds.
    ("contents", "3:0", [{"big": 0}, [{"big": 2}, "x" * 32768]], "cell text 3:0 is longer than 32767 characters"),
    ("colWidths", "3", 300.0, "column width at 3 is out of range"),
    ("rowHeights", "2", -1.0, "row height at 2 is out of range"),
]


def test_invalid_peer_content_is_taken_in_and_left_out_of_the_workbook(peers):
    """The document takes in what a peer writes, whatever the schema says; the workbook leaves
    out only the refused entries, reports each once with its item's id, and takes the peer's
    later writes, a valid write over a refused one, and a deletion of one."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=19)
    bad = peers.join(book, 911)
    for where, key, value, reason in INVALID:
        u = put(peers, bad, where, [[key, value]])
        book.apply_update(u)
        client, clock = peers.call("entryId", bad, SHEET, where, key)
        assert book.dropped_updates() == [(u, f"{where} entry {key} of sheet {SHEET} left out: {reason}", client, clock)]
    # As if A1:A4 were emptied: the refused styles and sizes leave the rest as it was.
    emptied = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=29)
    for cell in ("A1", "A2", "A3", "A4"):
        emptied.set("Data", cell, "")
    assert model(book) == model(emptied) and values(book) == values(emptied)
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad)
    assert saved_again(book) == model(book)

    # The peer goes on, over its own refused items and beside them; a deletion alone goes in too.
    good = peers.join(book, 912)
    for u in [peers.set(bad, [["3:3", {"n": 4}]]), peers.set(good, [["0:0", {"n": 10}]]), peers.set(bad, [["1:0", None]]),
              put(peers, bad, "styles", [["1:1", None]])]:
        assert book.apply_update(u).applied
        peers.call("apply", good, u.hex())
        assert book.dropped_updates() == []
    assert book.value("Data", "D4") == 4 and book.value("Data", "A1") == 10 and book.value("Data", "C1") == 15
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", good)
    # A replica that joins late binds the same workbook and reports what is still left out.
    fresh = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=20)
    fresh.apply_update(book.state_as_update())
    assert model(fresh) == model(book) and values(fresh) == values(book)
    still = [(w, k) for w, k, _, _ in INVALID if (w, k) not in (("contents", "0:0"), ("contents", "1:0"), ("styles", "1:1"))]
    assert sorted((r[1].split(" ")[0], r[1].split(" ")[2]) for r in fresh.dropped_updates()) == sorted(still)


def test_a_sheet_key_the_schema_lacks_is_taken_in_and_left_out(peers):
    """A key of the sheet map that the schema does not know (a value, a Y.Text) goes into the
    document beside the peer's valid writes and is left out of the workbook, reported once."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=24)
    bad = peers.join(book, 913)
    reason = f"sheet map entry notes of sheet {SHEET} left out: sheet {SHEET} keys do not match the schema"
    for u in [bytes.fromhex(peers.call("nestedText", bad, SHEET)), put(peers, bad, "", [["extra", 1.0]])]:
        m = book.apply_update(u)
        assert m.applied and len(book.dropped_updates()) == 1
        assert book.dropped_updates()[0][1] == reason.replace("notes", "extra" if b"extra" in u else "notes")
    assert book.apply_update(peers.set(bad, [["0:0", {"n": 8}]])).applied and book.dropped_updates() == []
    assert book.value("Data", "A1") == 8
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad)
    assert saved_again(book) == model(book)
    fresh = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=25)
    fresh.apply_update(book.state_as_update())
    assert model(fresh) == model(book) and len(fresh.dropped_updates()) == 2
    # The keys removed, nothing is left out any more.
    assert book.apply_update(put(peers, bad, "", [["notes", None], ["extra", None]])).applied
    fresh.apply_update(book.state_as_update())
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad)


def test_a_removed_contents_map_shows_its_sheet_empty_until_written_again(peers):
    """A peer that removes a sheet's cell map is taken in: the sheet reads empty on every replica,
    the removal is reported, and a later write of cells (the peer's new map, or a local set) is taken."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=26)
    bad = peers.join(book, 914)
    assert book.apply_update(put(peers, bad, "", [["contents", None]])).applied
    assert [book.value("Data", a) for a in GRID] == [None] * len(GRID)
    assert [r[1] for r in book.dropped_updates()] == [f"sheet map entry contents of sheet {SHEET} left out: sheet is missing contents"]
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad)
    assert saved_again(book) == model(book)
    fresh = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=27)
    assert fresh.apply_update(book.state_as_update()).applied
    assert model(fresh) == model(book) and len(fresh.dropped_updates()) == 1

    # The peer writes a new map of cells: taken on both replicas.
    u = put(peers, bad, "", [["contents", {"map": {"0:0": [{"big": 0}, [{"big": 1}, 4.0]], "1:0": [{"big": 1}, "A1*3", [{"big": 0}]]}}]])
    for b in (book, fresh):
        assert b.apply_update(u).applied and b.dropped_updates() == []
        assert (b.value("Data", "A1"), b.value("Data", "A2"), b.value("Data", "B1")) == (4, 12, None)
        assert peers.canon_of(b.state_as_update()) == peers.call("canon", bad)
        assert saved_again(b) == model(b)

    # Removed again, a local set makes a map of its own, which yjs and the other replica take;
    # undoing the set takes the map away again, as yjs's undo manager does.
    gone = put(peers, bad, "", [["contents", None]])
    for b in (book, fresh):
        assert b.apply_update(gone).applied and b.value("Data", "A1") is None
    book.set("Data", "C3", "9")
    assert book.value("Data", "C3") == 9 and book.value("Data", "A1") is None
    peers.call("apply", bad, book.state_as_update().hex())
    assert fresh.apply_update(book.state_as_update()).applied
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad) == peers.canon_of(fresh.state_as_update())
    assert model(fresh) == model(book) and saved_again(book) == model(book)
    for step, c3 in ((book.undo, None), (book.redo, 9)):
        step()
        assert book.value("Data", "C3") == c3
        peers.call("apply", bad, book.state_as_update().hex())
        assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad)

    # A local write into the map while the peer removes it: the removal takes the write with it,
    # on every replica and in yjs alike.
    assert fresh.apply_update(book.state_as_update()).applied
    u = put(peers, bad, "", [["contents", {"map": {"0:0": [{"big": 0}, [{"big": 1}, 1.0]]}}]])
    assert book.apply_update(u).applied and fresh.apply_update(u).applied and book.value("Data", "A1") == 1
    gone = put(peers, bad, "", [["contents", None]])
    book.set("Data", "D4", "5")
    mine = book.state_as_update()
    assert book.apply_update(gone).applied and fresh.apply_update(gone).applied
    assert fresh.apply_update(mine).applied
    peers.call("apply", bad, mine.hex())
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", bad) == peers.canon_of(fresh.state_as_update())
    assert book.value("Data", "D4") is None and model(fresh) == model(book) and saved_again(book) == model(book)


def styled_bytes(strip=()):
    """DATA with A1 formatted "0.00", column B 20 wide and row 2 30 high; `strip` names the
    parts ("styles", "colWidths", "rowHeights") written without."""
    wb = openpyxl.load_workbook(io.BytesIO(DATA))
    ws = wb["Data"]
    if "styles" not in strip:
        ws["A1"].number_format = "0.00"
    if "colWidths" not in strip:
        ws.column_dimensions["B"].width = 20
    if "rowHeights" not in strip:
        ws.row_dimensions[2].height = 30
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


STYLED = styled_bytes()


def sizes(data):
    """Data's set column widths and row heights, as openpyxl reads the file."""
    ws = openpyxl.load_workbook(io.BytesIO(data))["Data"]
    return ({k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
            {k: d.height for k, d in ws.row_dimensions.items() if d.height})


def shown(book):
    """What a reader sees of the workbook: the grid and Data's sizes."""
    return model(book), sizes(book.save())


def like_peer(peers, peer, *books):
    """Each replica's document is the peer's, and it shows what its save reopened (and
    recalculated) shows."""
    for b in books:
        assert peers.canon_of(b.state_as_update()) == peers.call("canon", peer)
        again = qx.Workbook.open_recalculated(b.save())
        assert shown(again) == shown(b) and values(again) == values(b)


# A nested map of the sheet removed or given a value; the map a peer writes there again (None:
# A1's format) and the sizes it gives; a local write that makes one.
NESTED = [
    ("styles", None, None, ({"B": 20.0}, {2: 30.0}), lambda b: b.set_number_format("Data", "A2", "0.00")),
    ("colWidths", "wide", {"1": 31.0}, ({"B": 31.0}, {2: 30.0}), None),
    ("rowHeights", 5.0, {"1": 40.0}, ({"B": 20.0}, {2: 40.0}), None),
]


@pytest.mark.parametrize("key, replaced, again, again_sizes, local", NESTED, ids=[n[0] for n in NESTED])
def test_a_removed_nested_map_leaves_its_sheet_as_if_it_were_empty_until_written_again(
        peers, key, replaced, again, again_sizes, local):
    """A peer that removes a sheet's styles or size map, or puts a value in its place, is taken in:
    the sheet shows cells unstyled or default sizes on every replica, as the file written without
    them shows, reported with the item that held the map (or holds the value); a map written
    there again by the peer or by a local write is taken, and undoing the write takes it away."""
    book = qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=31)
    bad = peers.join(book, 931)
    held = peers.call("entryId", bad, SHEET, "", key)
    u = put(peers, bad, "", [[key, replaced]])
    if replaced is not None:
        held = peers.call("entryId", bad, SHEET, "", key)  # the value's own item
    assert book.apply_update(u).applied
    reason = f"sheet map entry {key} of sheet {SHEET} left out: sheet is missing {key}"
    assert book.dropped_updates() == [(u, reason, *held)]
    without = qx.Workbook.open_collaborative(styled_bytes(strip=(key,)), recalculate=True, client_id=32)
    assert shown(book) == shown(without) != shown(qx.Workbook.open_collaborative(STYLED, client_id=33))
    like_peer(peers, bad, book)
    late = qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=34)
    assert late.apply_update(book.state_as_update()).applied
    assert shown(late) == shown(book) and [r[1] for r in late.dropped_updates()] == [reason]

    # The peer writes a new map: taken on both replicas.
    if again is None:
        again = {"0:0": peers.call("json", qx_peer(peers, STYLED))["xlsx:sheets"][SHEET]["styles"]["0:0"]}
    u = put(peers, bad, "", [[key, {"map": again}]])
    for b in (book, late):
        assert b.apply_update(u).applied and b.dropped_updates() == []
        like_peer(peers, bad, b)
        assert model(b)[0]["cells"][0]["displayText"] == "1.00" and sizes(b.save()) == again_sizes
    if not local:
        return
    # Removed again, a local write makes a map of its own, which yjs and the other replica take;
    # undoing it takes the map away again, as yjs's undo manager does.
    gone = put(peers, bad, "", [[key, None]])
    for b in (book, late):
        assert b.apply_update(gone).applied
    before = shown(book)
    local(book)
    assert shown(book) != before
    peers.call("apply", bad, book.state_as_update().hex())
    assert late.apply_update(book.state_as_update()).applied
    like_peer(peers, bad, book, late)
    assert shown(late) == shown(book)
    for step in (book.undo, book.redo, book.undo):
        step()
        peers.call("apply", bad, book.state_as_update().hex())
        like_peer(peers, bad, book)
    assert shown(book) == before



@pytest.mark.parametrize("bad_text", [5.0, " "], ids=["a value", "not canonical"])
def test_a_catalogue_entry_the_schema_refuses_is_left_out_with_the_styles_naming_it(peers, bad_text):
    """A peer that puts a value, or a text not in canonical form, under the key of A1's format is
    taken in: the format and A1's style naming it are left out and reported, A1 showing unformatted
    as in the file written without it; the canonical text written again, by the peer or by a
    local write of the format, brings it back; the catalogue being outside what undo tracks, undoing
    and redoing that write keep it."""
    book = qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=39)
    bad = peers.join(book, 939)
    doc = peers.call("json", bad)
    key = doc["xlsx:sheets"][SHEET]["styles"]["0:0"]
    text = doc["xlsx:cell-formats"][key]
    u = put(peers, bad, (None, "xlsx:cell-formats"), [[key, text + bad_text if isinstance(bad_text, str) else bad_text]])
    assert book.apply_update(u).applied
    why = "is not a string" if isinstance(bad_text, float) else "is not canonical"
    left = [f"xlsx:cell-formats entry {key} left out: cell format {key} {why}",
            f"styles entry 0:0 of sheet {SHEET} left out: cell style 0:0 references an unknown format"]
    assert [r[1] for r in book.dropped_updates()] == left
    assert book.dropped_updates()[0][2:] == tuple(peers.call("entryId", bad, None, "xlsx:cell-formats", key))
    plain = shown(qx.Workbook.open_collaborative(styled_bytes(strip=("styles",)), recalculate=True, client_id=40))
    assert shown(book) == plain
    like_peer(peers, bad, book)
    late = qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=43)
    assert late.apply_update(book.state_as_update()).applied
    assert shown(late) == plain and [r[1] for r in late.dropped_updates()] == left

    styled = shown(qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=44))
    if isinstance(bad_text, float):
        u = put(peers, bad, (None, "xlsx:cell-formats"), [[key, text]])
        for b in (book, late):
            assert b.apply_update(u).applied and b.dropped_updates() == [] and shown(b) == styled
            like_peer(peers, bad, b)
        return
    book.set_number_format("Data", "A1", "0.00")
    assert shown(book) == styled
    assert late.apply_update(book.state_as_update()).applied and shown(late) == styled
    peers.call("apply", bad, book.state_as_update().hex())
    like_peer(peers, bad, book, late)
    for step in (book.undo, book.redo, book.undo):
        step()
        assert shown(book) == styled
        peers.call("apply", bad, book.state_as_update().hex())
        like_peer(peers, bad, book)
    # Nothing is left out any more.
    u = peers.set(bad, [["3:3", {"n": 4}]])
    for b in (book, late):
        assert b.apply_update(u).applied and b.dropped_updates() == [] and b.value("Data", "D4") == 4


def qx_peer(peers, data):
    """A yjs document holding a fresh replica of `data`."""
    return peers.join(qx.Workbook.open_collaborative(data, client_id=98), 998)


def full_sheet(name, contents, **nested):
    """A sheet map as a peer writes one anew: every key but the nested maps not given."""
    sheet = {"name": name, "merges": [], "freezePane": None, "hyperlinks": "[]", "charts": "[]",
             "contents": {"map": contents}}
    sheet.update({k: {"map": v} for k, v in nested.items()})
    return {"map": sheet}


def test_a_new_sheet_map_under_a_sheet_key_is_taken(peers):
    """A peer that writes a new map under a sheet's key, with the sheet's name and structure, is
    taken in: the sheet shows the new map, its missing nested maps left out and reported; the
    peer's and our later writes go into it. One that would rename the sheet, or gives it no
    name, is still refused and changes nothing."""
    book = qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=35)
    bad = peers.join(book, 935)
    cells = {"0:0": [{"big": 0}, [{"big": 1}, 7.0]], "1:0": [{"big": 1}, "A1*2", [{"big": 0}]]}
    u = put(peers, bad, (None, "xlsx:sheets"), [[SHEET, full_sheet("Data", cells, rowHeights={"0": 25.0})]])
    assert book.apply_update(u).applied
    assert [r[1] for r in book.dropped_updates()] == [
        f"sheet map entry {k} of sheet {SHEET} left out: sheet is missing {k}" for k in ("colWidths", "styles")]
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb["Data"]["A1"], wb["Data"]["A2"] = 7, "=A1*2"
    wb["Data"].row_dimensions[1].height = 25
    wb.create_sheet("Other")["A1"] = "=Data!C1+1"
    buf = io.BytesIO()
    wb.save(buf)
    oracle = qx.Workbook.open_recalculated(buf.getvalue())
    assert values(book) == values(oracle) and model(book) == model(oracle)
    assert sizes(book.save()) == ({}, {1: 25.0})
    like_peer(peers, bad, book)
    late = qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=36)
    assert late.apply_update(book.state_as_update()).applied and shown(late) == shown(book)

    u = peers.set(bad, [["2:0", {"n": 3}], ["0:2", {"f": "SUM(A1:A3)"}]])
    for b in (book, late):
        assert b.apply_update(u).applied
        assert (b.value("Data", "A3"), b.value("Data", "C1"), b.value("Other", "A1")) == (3, 24, 25)
    book.set("Data", "B1", "5")
    peers.call("apply", bad, book.state_as_update().hex())
    assert late.apply_update(book.state_as_update()).applied and shown(late) == shown(book)
    like_peer(peers, bad, book, late)

    before = snapshot(book), shown(book)
    for sheet, message in ((full_sheet("Renamed", {}), "frozen workbook structure"),
                           ({"map": {"contents": {"map": {}}}}, "sheet sheet:0 keys do not match the schema")):
        with pytest.raises(qx.XlsxError, match=message):
            book.apply_update(put(peers, qx_peer(peers, STYLED), (None, "xlsx:sheets"), [[SHEET, sheet]]))
        assert (snapshot(book), shown(book)) == before


def test_an_inactive_sheet_map_leaves_out_what_the_schema_refuses(peers):
    """A sheet map outside the sheet order is no part of the workbook: what the schema refuses in
    it (a content, its cell map removed, a value in its place) is left out and reported, and a
    removal of it is taken, the workbook staying as it was throughout."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=37)
    bad = peers.join(book, 937)
    key = "replica:937:0"
    plain = shown(book)
    steps = [
        ((None, "xlsx:sheets"), [[key, full_sheet("Gone", {"0:0": [{"big": 9}]}, styles={}, colWidths={}, rowHeights={})]],
         f"contents entry 0:0 of sheet {key} left out: unsupported cell content kind 9"),
        ((key, ""), [["contents", None]], f"sheet map entry contents of sheet {key} left out: sheet is missing contents"),
        ((None, "xlsx:sheets"), [[key, 5.0]], f"xlsx:sheets entry {key} of sheet {key} left out: sheet {key} is not a map"),
        ((None, "xlsx:sheets"), [[key, None]], None),
    ]
    for where, edits, reason in steps:
        u = put(peers, bad, where, edits)
        assert book.apply_update(u).applied
        assert [r[1] for r in book.dropped_updates()] == ([reason] if reason else [])
        assert shown(book) == plain and book.sheet_names == ["Data", "Other"]
        like_peer(peers, bad, book)
        late = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=38)
        assert late.apply_update(book.state_as_update()).applied
        assert shown(late) == plain and [r[1] for r in late.dropped_updates()] == ([reason] if reason else [])


def test_a_style_that_comes_before_its_format_takes_it_when_it_arrives(peers):
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=22)
    writer = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=23)
    writer.set_number_format("Data", "B2", "0.000")
    mirror = peers.join(writer, 913)
    key = peers.call("json", mirror)["xlsx:sheets"][SHEET]["styles"]["1:1"]
    text = peers.call("json", mirror)["xlsx:cell-formats"][key]
    peer = peers.join(book, 914)
    style = put(peers, peer, "styles", [["1:1", key]])
    fmt = put(peers, peer, (None, "xlsx:cell-formats"), [[key, text]])
    book.apply_update(style)
    assert book.dropped_updates()[0][1] == f"styles entry 1:1 of sheet {SHEET} left out: cell style 1:1 references an unknown format"
    assert model(book) == model(qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=24))
    assert book.apply_update(fmt).applied
    assert model(book) == model(writer) and book.dropped_updates() == []
    assert peers.canon_of(book.state_as_update()) == peers.call("canon", peer)


def test_a_refused_update_leaves_the_cells_as_they_were(peers):
    """A struct of the file's client at clock 0 sent again, naming a parent after it (refused), with
    a deletion of A1's content."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=25)
    peer = peers.join(book, 915)
    assert book.apply_update(peers.set(peer, [["5:3", {"n": 1}]])).applied
    client, clock = peers.call("entryId", peer, SHEET, "contents", "0:0")
    struct = bytes([8 | 0x20]) + vint(0) + vint(client) + vint(clock) + vstr("x") + vint(1) + bytes([125, 1])
    update = vint(1) + vint(1) + vint(client) + vint(0) + struct + vint(1) + vint(client) + vint(1) + vint(clock) + vint(1)
    before = snapshot(book), model(book), book.save()
    with pytest.raises(qx.InvalidUpdateError):
        book.apply_update(update)
    assert (snapshot(book), model(book), book.save()) == before


def test_peer_formulas_are_stored_as_a_local_write_stores_them(peers):
    """A formula text that does not parse is the text typed; a leading "=" is no part of one;
    every replica shows the same, and no unparsable formula is saved."""
    book = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=26)
    peer = peers.join(book, 916)
    u = peers.set(peer, [["5:0", {"f": "SUM("}], ["5:1", {"f": "=1+1"}], ["5:2", {"f": "==1"}], ["5:3", {"f": "A1*3"}]])
    book.apply_update(u)
    local = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=27)
    for cell, typed in (("A6", "=SUM("), ("B6", "=1+1"), ("C6", "==1"), ("D6", "=A1*3")):
        local.set("Data", cell, typed)
    shown = [(book.value("Data", a), book.formula("Data", a)) for a in ("A6", "B6", "C6", "D6")]
    assert shown == [(local.value("Data", a), local.formula("Data", a)) for a in ("A6", "B6", "C6", "D6")]
    assert shown == [("=SUM(", None), (2, "1+1"), ("==1", None), (3, "A1*3")]
    other = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=28)
    other.apply_update(book.diff(other.state_vector()))
    assert model(other) == model(book)
    sheet = zipfile.ZipFile(io.BytesIO(book.save())).read("xl/worksheets/sheet1.xml").decode()
    assert "<f>SUM(</f>" not in sheet and "<f>=1+1</f>" not in sheet and "<f>1+1</f>" in sheet
    assert saved_again(book) == model(book)


class Crdt:
    """A pycrdt document as a peer. Its cell removals are not undone by it: pycrdt brings a removed
    cell back with its integers turned into floats, which the workbook's schema refuses; its
    undo manager keeps to the style and width entries it writes."""

    def __init__(self, book, client_id):
        self.doc = pycrdt.Doc(client_id=client_id)
        self.doc.apply_update(book.state_as_update())
        self.sheet = self.doc.get("xlsx:sheets", type=pycrdt.Map)[SHEET]
        self.undo = pycrdt.UndoManager(scopes=[self.doc.get("xlsx:sheets", type=pycrdt.Map)], capture_timeout_millis=0)
        self.undo.include_origin("tracked")

    def step(self, rng, formats):
        sv = self.doc.get_state()
        cell = f"{rng.randrange(6)}:{rng.randrange(4)}"
        kind = rng.randrange(5)
        if kind == 0:
            with self.doc.transaction(origin="plain"):
                self.sheet["contents"].pop(cell, None)
        elif kind == 1:
            with self.doc.transaction(origin="tracked"):
                self.sheet["styles"][cell] = rng.choice(formats)
        elif kind == 2:
            with self.doc.transaction(origin="tracked"):
                self.sheet["colWidths"][str(rng.randrange(4))] = rng.choice([9.5, 20.25, 31.0])
        elif kind == 3:
            self.undo.undo()
        else:
            self.undo.redo()
        return self.doc.get_update(sv)

    def json(self):
        return floats({name: self.doc.get(name, type=kind).to_py() for name, kind in
                       [("xlsx", pycrdt.Map), ("xlsx:cell-formats", pycrdt.Map), ("xlsx:sheet-order", pycrdt.Array),
                        ("xlsx:sheets", pycrdt.Map)]})


def floats(v):
    """pycrdt reads the document's integers as floats: compare it in that form."""
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return v
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, dict):
        return {k: floats(x) for k, x in v.items()}
    return [floats(x) for x in v]


def model(book):
    """What a reader sees of the grid: values, formulas and the display text of their formats."""
    ranges = [{"sheetId": key, "range": {"kind": "a1", "a1": "A1:D6"}} for key in ("sheet:0", "sheet:1")]
    answer = json.loads(book.read_cells_json(json.dumps({"ranges": ranges})))
    return answer["ranges"]


NUMBER_FORMATS = ["0.00", "percent", "text", "automatic", "#,##0"]


def test_random_histories_converge_with_yjs_and_pycrdt_peers(peers):
    """Two of our replicas, two yjs documents and a pycrdt document write cells, formats, styles
    and widths, undo and redo; every change reaches every other side late, twice, out of order
    or merged with others, and all end equal."""
    for seed in (31, 32, 33):
        converge(peers, random.Random(seed))


def converge(peers, rng):
    ours = [qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=c) for c in (41, 42)]
    theirs = [peers.join(ours[0], c) for c in (941, 942)]
    crdt = Crdt(ours[0], 961)
    formats = peers.call("formats", theirs[0])
    sides = len(ours) + len(theirs) + 1
    inbox = [[] for _ in range(sides)]  # the updates each side has yet to receive
    sent = []

    def ours_step(book, cell, kind):
        if kind in (3, 4):
            book.undo() if kind == 3 else book.redo()
        elif kind == 5:
            book.set_number_format("Data", rng.choice([cell, "A1:B3", "C1:D2"]), rng.choice(NUMBER_FORMATS))
        elif kind == 6:
            book.set_style("Data", rng.choice([cell, "B2:C4"]), bold=rng.random() < 0.5, italic=rng.random() < 0.5)
        else:
            book.set("Data", cell, ["", str(rng.randrange(100)), "=SUM(A1:A4)"][kind])

    def yjs_step(name, cell, kind):
        col, row = "ABCD".index(cell[0]), int(cell[1:]) - 1
        if kind == 3:
            return peers.call("undo", name)
        if kind == 4:
            return peers.call("redo", name)
        if kind >= 5:
            return peers.call("style", name, SHEET, [[f"{row}:{col}", rng.choice(formats + [None])]])
        return peers.call("set", name, SHEET, [[f"{row}:{col}", [None, {"n": rng.randrange(100)}, {"f": "SUM(A1:A4)"}][kind]]])

    def write(side):
        cell = rng.choice(GRID[:16])
        kind = rng.randrange(7)
        if side < len(ours):
            book = ours[side]
            sv = book.state_vector()
            ours_step(book, cell, kind)
            u = book.diff(sv)
        elif side < sides - 1:
            u = yjs_step(theirs[side - len(ours)], cell, kind)
            u = bytes.fromhex(u) if u else None
        else:
            u = crdt.step(rng, formats)
        if u and u != b"\x00\x00":
            sent.append(u)
            for other in range(sides):
                if other != side:
                    inbox[other].append(u)

    def deliver(side, updates):
        for u in updates:
            if side < len(ours):
                # Delivered out of its sender's order, a deletion can run ahead of the catalogue
                # entry that replaced the one it deletes (two sides wrote the same format): the
                # cell shows no format until that entry comes.
                ours[side].apply_update(u)
            elif side < sides - 1:
                peers.call("apply", theirs[side - len(ours)], u.hex())
            else:
                crdt.doc.apply_update(u)

    for _ in range(80):
        write(rng.randrange(sides))
        side = rng.randrange(sides)
        box = inbox[side]
        if box and rng.random() < 0.5:
            rng.shuffle(box)
            take = box[: rng.randrange(1, len(box) + 1)]
            del box[: len(take)]
            if rng.random() < 0.3:
                box.extend(take[:1])  # delivered again later
            if len(ours) <= side < sides - 1 and len(take) > 1 and rng.random() < 0.5:
                take = [bytes.fromhex(peers.call("merge", theirs[0], [u.hex() for u in take]))]
            deliver(side, take)
    for side in range(sides):
        box, inbox[side] = inbox[side], []
        deliver(side, box)
        # What was sent to nobody yet on this side's way: everything once more, in order.
        deliver(side, sent)
    canon = {peers.call("canon", name) for name in theirs}
    canon |= {peers.canon_of(book.state_as_update()) for book in ours}
    assert len(canon) == 1
    assert crdt.json() == floats(peers.call("json", theirs[0]))
    assert values(ours[0]) == values(ours[1])
    assert model(ours[0]) == model(ours[1])
    fresh = qx.Workbook.open_collaborative(DATA, client_id=43)
    fresh.apply_update(ours[1].state_as_update())
    assert values(fresh) == values(ours[0])
    assert model(fresh) == model(ours[0])


def test_random_removals_of_sheet_maps_converge_with_yjs_peers(peers):
    """yjs peers remove, give a value to and write anew the sheet's nested maps and the sheet map
    itself, besides cell and style writes (no undo: yjs's undo of a sheet map written anew may
    leave its key without a map, a removed sheet, which a replica refuses); our replicas write
    cells and formats, undo and redo; every change reaches every side late, twice, out of order
    or merged. All documents end equal, our replicas and one joining late show the same workbook,
    and each its reopened save."""
    for seed in (71, 72, 73):
        removals(peers, random.Random(seed))


def removals(peers, rng):
    ours = [qx.Workbook.open_collaborative(STYLED, recalculate=True, client_id=c) for c in (44, 45)]
    theirs = [peers.join(ours[0], c) for c in (944, 945)]
    formats = peers.call("formats", theirs[0])
    sides = len(ours) + len(theirs)
    inbox = [[] for _ in range(sides)]
    sent = []

    def entry(cell):
        col, row = "ABCD".index(cell[0]), int(cell[1:]) - 1
        return f"{row}:{col}"

    def content():
        return rng.choice([[{"big": 0}, [{"big": 1}, float(rng.randrange(100))]], [{"big": 1}, "SUM(A1:A4)", [{"big": 0}]]])

    def yjs_step(name, cell):
        sheet = peers.call("json", name)["xlsx:sheets"].get(SHEET)
        kind = rng.randrange(5) if isinstance(sheet, dict) else 4  # no map: a new one
        nested = rng.choice(["contents", "styles", "colWidths", "rowHeights"])
        if kind == 0 and isinstance(sheet.get("contents"), dict):
            return peers.call("set", name, SHEET, [[entry(cell), rng.choice([None, {"n": rng.randrange(100)}])]])
        if kind == 1 and isinstance(sheet.get("styles"), dict):
            return peers.call("style", name, SHEET, [[entry(cell), rng.choice(formats + [None])]])
        if kind == 2:
            return peers.call("put", name, SHEET, "", [[nested, rng.choice([None, 5.0])]])
        if kind == 3:
            fresh = {"contents": {entry(cell): content()}, "styles": {entry(cell): rng.choice(formats)},
                     "colWidths": {str(rng.randrange(4)): 31.0}, "rowHeights": {str(rng.randrange(6)): 40.0}}[nested]
            return peers.call("put", name, SHEET, "", [[nested, {"map": fresh}]])
        return peers.call("put", name, None, "xlsx:sheets", [[SHEET, full_sheet("Data", {entry(cell): content()}, styles={})]])

    def ours_step(book, cell):
        kind = rng.randrange(5)
        if kind == 0:
            book.set("Data", cell, rng.choice(["", str(rng.randrange(100)), "=SUM(A1:A4)"]))
        elif kind == 1:
            book.set_number_format("Data", rng.choice([cell, "A1:B3"]), rng.choice(NUMBER_FORMATS))
        else:
            book.undo() if kind < 4 else book.redo()

    def deliver(side, u):
        if side >= len(ours):
            peers.call("apply", theirs[side - len(ours)], u.hex())
            return
        book = ours[side]
        before = snapshot(book)
        try:
            book.apply_update(u)
        except qx.CollaborativeStateError as e:
            # Another side's diff carries the deletion of a sheet map that was written anew
            # before the new one came: the sheet would have no map, which is refused. What the
            # diff carries comes again, the deletion with the new map.
            assert str(e).endswith(f"missing sheet {SHEET}") and snapshot(book) == before

    for _ in range(60):
        side = rng.randrange(sides)
        cell = rng.choice(GRID[:16])
        if side < len(ours):
            sv = ours[side].state_vector()
            ours_step(ours[side], cell)
            u = ours[side].diff(sv)
        else:
            u = yjs_step(theirs[side - len(ours)], cell)
            u = bytes.fromhex(u) if u else None
        if u and u != b"\x00\x00":
            sent.append(u)
            for other in range(sides):
                if other != side:
                    inbox[other].append(u)
        side = rng.randrange(sides)
        box = inbox[side]
        if box and rng.random() < 0.5:
            rng.shuffle(box)
            take = box[: rng.randrange(1, len(box) + 1)]
            del box[: len(take)]
            if rng.random() < 0.3:
                box.extend(take[:1])
            if len(take) > 1 and rng.random() < 0.5:
                take = [bytes.fromhex(peers.call("merge", theirs[0], [u.hex() for u in take]))]
            for u in take:
                deliver(side, u)
    for side in range(sides):
        for u in inbox[side] + sent:
            deliver(side, u)
    like_peer(peers, theirs[0], *ours)
    assert peers.call("canon", theirs[1]) == peers.call("canon", theirs[0])
    late = qx.Workbook.open_collaborative(STYLED, client_id=46)
    late.apply_update(ours[1].state_as_update())
    assert shown(ours[0]) == shown(ours[1]) == shown(late)
    assert values(ours[0]) == values(ours[1]) == values(late)


@pytest.fixture()
def relay():
    """A y-websocket relay on a loopback port of its choosing; its ws:// address. Always stopped."""
    env = dict(os.environ, NODE_PATH=str(ROOT / "node_modules"))
    proc = subprocess.Popen([shutil.which("node") or "node", str(Path(__file__).with_name("yjs_relay.js"))],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        assert ready, "the relay did not start"
        yield f"ws://127.0.0.1:{json.loads(proc.stdout.readline())['port']}"
    finally:
        proc.kill()
        proc.wait(timeout=30)


class Wire:
    """One of our workbooks on the relay: y-protocols sync messages through a socket in node."""

    def __init__(self, peers, name, url, book):
        self.peers, self.name, self.book = peers, name, book
        self.open = False
        peers.call("connect", name, url, "book")
        until(lambda: self.open, peers, [self])
        peers.call("send", name, 0, book.state_vector().hex())

    def pump(self):
        """Answers the relay's state vectors and applies what it sends."""
        polled = self.peers.call("poll", self.name)
        self.open = polled["open"]
        for step, payload in polled["got"]:
            if step == 0:
                self.peers.call("send", self.name, 1, self.book.diff(bytes.fromhex(payload)).hex())
            else:
                self.book.apply_update(bytes.fromhex(payload))

    def edit(self, fn):
        sv = self.book.state_vector()
        fn(self.book)
        self.peers.call("send", self.name, 2, self.book.diff(sv).hex())


def until(done, peers, wires=(), wait=10.0):
    deadline = time.monotonic() + wait
    while True:
        for w in wires:
            w.pump()
        if done():
            return
        assert time.monotonic() < deadline, "not in step within the wait"
        time.sleep(0.02)


def test_edits_reach_every_side_over_a_websocket_relay(peers, relay):
    a = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=51)
    b = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=52)
    wa = Wire(peers, "wa", relay, a)
    peers.call("provider", "yp", relay, "book", 951)
    wb = Wire(peers, "wb", relay, b)
    wires = (wa, wb)
    until(lambda: peers.call("synced", "yp"), peers, wires)

    def in_step():
        canon = {peers.canon_of(a.state_as_update()), peers.canon_of(b.state_as_update()), peers.call("canon", "yp")}
        return len(canon) == 1 and values(a) == values(b)

    wa.edit(lambda book: book.set("Data", "A1", "100"))
    until(lambda: b.value("Data", "C1") == 114 and in_step(), peers, wires)
    wb.edit(lambda book: book.set("Data", "D1", "=A1*2"))
    until(lambda: a.value("Data", "D1") == 200 and in_step(), peers, wires)
    peers.set("yp", [["2:0", {"n": 30}]])
    until(lambda: a.value("Data", "C1") == 141 and b.value("Other", "A1") == 142 and in_step(), peers, wires)
    # Concurrent writes of one cell, and an undo, settle the same everywhere.
    wa.edit(lambda book: book.set("Data", "B1", "1"))
    wb.edit(lambda book: book.set("Data", "B1", "2"))
    peers.set("yp", [["0:1", {"n": 3}]])
    wa.edit(lambda book: book.undo())
    until(in_step, peers, wires)
    # A late joiner catches up from the relay alone.
    peers.call("provider", "late", relay, "book", 952)
    until(lambda: peers.call("synced", "late") and peers.call("canon", "late") == peers.call("canon", "yp"), peers, wires)
    for name in ("wa", "wb", "yp", "late"):
        peers.call("close", name)


def test_invalid_writes_on_a_relay_cut_no_replica_off(peers, relay):
    """A yjs peer writes what the schema refuses (a sheet's styles map removed among it) while one
    of our replicas is away; the relay sends it everything it missed in one message, good peers'
    writes among it, some over the bad ones. After quiescence every replica holds every valid
    write, documents equal yjs's, and each equals a reopened save of itself; so does a replica
    that joins last."""
    a = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=61)
    b = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=62)
    wa, wb = Wire(peers, "ra", relay, a), Wire(peers, "rb", relay, b)
    for name, client in (("good", 961), ("bad", 962)):
        peers.call("provider", name, relay, "book", client)
    until(lambda: peers.call("synced", "good") and peers.call("synced", "bad"), peers, (wa, wb))

    def in_step(books, wires):
        canon = {peers.canon_of(x.state_as_update()) for x in books} | {peers.call("canon", n) for n in ("good", "bad")}
        return len(canon) == 1 and all(values(x) == values(books[0]) for x in books)

    wa.edit(lambda book: book.set("Data", "A1", "100"))
    wa.edit(lambda book: book.set_number_format("Other", "A1:B2", "0.00"))
    until(lambda: in_step((a, b), (wa, wb)), peers, (wa, wb))
    peers.call("close", "rb")
    for where, key, value, _ in INVALID:
        put(peers, "bad", where, [[key, value]])
    put(peers, "bad", ("sheet:1", ""), [["styles", None]])  # Other's formats removed
    peers.call("nestedText", "bad", SHEET)  # a sheet key the schema lacks
    put(peers, "bad", ("sheet:1", ""), [["contents", None]])  # Other's cells removed
    put(peers, "bad", "contents", [["4:3", [{"big": 0}, [{"big": 1}, 5.0]]]])  # D5 = 5, after its bad writes
    until(lambda: peers.call("canon", "good") == peers.call("canon", "bad"), peers, (wa,))
    peers.set("good", [["1:0", {"n": 20}], ["5:3", {"f": "A2*2"}]])  # A2 over a bad write
    put(peers, "good", ("sheet:1", ""), [["contents", {"map": {"1:1": [{"big": 1}, "Data!A2+1", [{"big": 0}]]}}]])
    wa.edit(lambda book: book.set("Data", "B1", "7"))
    until(lambda: peers.canon_of(a.state_as_update()) == peers.call("canon", "good"), peers, (wa,))
    wb = Wire(peers, "rb2", relay, b)
    until(lambda: in_step((a, b), (wa, wb)), peers, (wa, wb))
    c = qx.Workbook.open_collaborative(DATA, recalculate=True, client_id=63)
    wc = Wire(peers, "rc", relay, c)
    wires = (wa, wb, wc)
    until(lambda: in_step((a, b, c), wires), peers, wires)
    for book in (a, b, c):
        # A1 and A3: the peer's refused writes came after 100 and 3, and win there, as empty cells.
        assert [book.value("Data", x) for x in ("A1", "A2", "A3", "B1", "D5", "D6")] == [None, 20, None, 7, 5, 40]
        assert (book.value("Other", "A1"), book.value("Other", "B2")) == (None, 21)
        assert model(book)[1]["cells"][5]["displayText"] == "21"  # B2, unformatted
        assert model(book) == model(a) and saved_again(book) == model(book)
    for name in ("ra", "rb2", "rc", "good", "bad"):
        peers.call("close", name)


def test_a_replicas_whole_state_bootstraps_a_peer_whatever_it_holds():
    """Every limit on a peer's update admits the whole state of a replica: 120,000 merged ranges
    are over a million values in a state of about 2 MB."""
    n = 120_000
    sheet = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        '<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'
        f'<mergeCells count="{n}">' + "".join(f'<mergeCell ref="A{2 * i + 1}:B{2 * i + 1}"/>' for i in range(n)) + "</mergeCells></worksheet>"
    )
    book = openpyxl.Workbook()
    plain = io.BytesIO()
    book.save(plain)
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(plain.getvalue())) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
        for name in zin.namelist():
            zout.writestr(name, sheet if name == "xl/worksheets/sheet1.xml" else zin.read(name))
    source = qx.Workbook.open_collaborative(out.getvalue(), client_id=11)
    state = source.state_as_update()
    fresh = qx.Workbook.open_collaborative(out.getvalue(), client_id=12)
    fresh.apply_update(state)
    assert fresh.state_vector() == source.state_vector()
    assert fresh.merged_ranges(0, f"A1:B{2 * n}") == source.merged_ranges(0, f"A1:B{2 * n}")
    assert len(fresh.merged_ranges(0, f"A1:B{2 * n}")) == n
