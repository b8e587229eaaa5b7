import errno

import pytest

import _qx_boundary_testing as t
import _quorvane_xlsx as qx


def test_cell_error_text_forms_and_equality():
    na = t.cell_error("#N/A")
    assert type(na) is qx.CellError
    assert na.code == "#N/A"
    assert str(na) == "#N/A"
    assert repr(na) == 'CellError("#N/A")'
    assert na == "#N/A" and "#N/A" == na
    assert na == t.cell_error("#N/A")
    assert not (na != "#N/A")
    assert na != "#REF!"
    for other in (t.cell_error("#REF!"), 0, None, ["#N/A"]):
        assert na != other
        assert not (na == other)
    with pytest.raises(TypeError):
        na < t.cell_error("#REF!")
    assert hash(na) == hash("#N/A")
    assert {"#N/A": 1}[na] == 1
    assert {na: 2}["#N/A"] == 2


def test_cell_error_compares_with_unencodable_str():
    assert t.cell_error("#N/A") != "\ud800"


def test_png():
    png = t.png(b"\x89PNG-data", 3, 2)
    assert (png.width, png.height, png.bytes, len(png)) == (3, 2, b"\x89PNG-data", 9)
    assert repr(png) == "Png(width=3, height=2, bytes=9)"
    assert png.bytes is not png.bytes


def test_png_write(tmp_path):
    png = t.png(b"abc", 1, 1)
    target = tmp_path / "out.png"
    target.write_bytes(b"longer old content")
    assert png.write(target) is None
    assert target.read_bytes() == b"abc"
    png.write(path=str(tmp_path / "b.png"))
    assert (tmp_path / "b.png").read_bytes() == b"abc"


@pytest.mark.parametrize(
    "where, cls, number",
    [
        ("missing/dir/x.png", FileNotFoundError, errno.ENOENT),
        (".", IsADirectoryError, errno.EISDIR),
    ],
)
def test_png_write_failure_is_oserror(tmp_path, where, cls, number):
    path = str(tmp_path / where)
    with pytest.raises(cls) as e:
        t.png(b"abc", 1, 1).write(path)
    assert e.value.errno == number
    assert e.value.filename == path
    assert isinstance(e.value.strerror, str) and e.value.strerror


@pytest.mark.parametrize(
    "path, cls, text",
    [
        (b"x.png", TypeError, "'bytes' object is not an instance of 'str'"),
        (3, TypeError, "expected str, bytes or os.PathLike object, not int"),
        ("a\0b", ValueError, "embedded null byte"),
    ],
)
def test_png_write_refuses_bad_paths(path, cls, text):
    with pytest.raises(cls) as e:
        t.png(b"abc", 1, 1).write(path)
    assert str(e.value) == text
    assert e.value.__notes__ == ["while processing 'path'"]


def test_calculation_and_history():
    c = t.calculation(3, 1, 0)
    assert (c.changed, c.cycles, c.limited) == (3, 1, 0)
    assert repr(c) == "Calculation(changed=3, cycles=1, limited=0)"
    h = t.history(2, 0, True, False)
    assert (h.undo_depth, h.redo_depth, h.can_undo, h.can_redo) == (2, 0, True, False)
    assert repr(h) == "History(undo_depth=2, redo_depth=0)"


def test_mutation_cell_texts():
    book = t.Book(["Data", "Sheet One"])
    m = book.mutation(True, [(0, "B2"), (1, "B2"), (0, "$C$3"), (7, "C3")], [(1, "A1")], [], 0)
    assert m.changed == ["B2", "Sheet One!B2", "$C$3", "!C3"]
    assert m.cycles == ["Sheet One!A1"]
    assert m.limited == []
    assert m.applied is True and bool(m)
    assert repr(m) == "Mutation(applied=True, changed=4)"
    m.changed.append("X9")
    assert len(m.changed) == 4
    other_active = book.mutation(True, [(0, "B2")], [], [], 1)
    assert other_active.changed == ["Data!B2"]


def test_unapplied_mutation_is_falsy():
    m = t.Book(["S"]).mutation(False, [(0, "A1")], [], [], 0)
    assert not m
    assert repr(t.Book(["S"]).mutation(False, [], [], [], 0)) == "Mutation(applied=False, changed=0)"


def test_proposal_and_edits():
    p = t.proposal("p1", "bot", None, [(0, "B2", "5", "", "5"), (1, "A1", "=1", "x", "1")])
    assert (p.id, p.agent_id, p.note) == ("p1", "bot", None)
    assert repr(p) == 'Proposal(id="p1", agent_id="bot", edits=2)'
    edits = p.edits
    assert [type(e) for e in edits] == [qx.ProposedEdit] * 2
    assert edits is not p.edits
    e = edits[0]
    assert (e.sheet, e.address, e.input, e.before, e.after) == (0, "B2", "5", "", "5")
    assert repr(e) == 'ProposedEdit(B2 "" -> "5")'
    assert t.proposal('a"b', "bot", "why", []).note == "why"
    assert repr(t.proposal('a"b', "x\ny", None, [])) == 'Proposal(id="a\\"b", agent_id="x\\ny", edits=0)'


def test_result_objects_are_read_only():
    with pytest.raises(AttributeError):
        t.cell_error("#N/A").code = "#REF!"
