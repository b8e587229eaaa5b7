"""Legacy arrays keep the range they were entered with; dynamic arrays, and every formula typed,
spill over a block of their result's size; the dynamic-array mark survives a save."""

import io
import json
import pathlib
import re
import zipfile

import openpyxl
import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build, with_part

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "excel"


def legacy(wb):
    s = wb.add_worksheet("S")
    s.write_column("A1", [1, 2])
    s.write_column("B1", [3, 4])
    s.write_column("D1", [5, 6, 7])
    # A 2x2 result over a 3x3 range, a single value over a column, a row over a block, and a
    # column result cut to a shorter range.
    s.write_array_formula("H102:J104", "{=MMULT(A1:B2,A1:B2)}", None, 0)
    s.write_array_formula("F1:F3", "{=SUM(D1:D3)}", None, 0)
    s.write_array_formula("L1:N2", "{=TRANSPOSE(D1:D3)}", None, 0)
    s.write_array_formula("P1:P2", "{=D1:D3*10}", None, 0)
    s.write_dynamic_array_formula("R1:R3", "=SEQUENCE(3)", None, 1)
    s.write_number("R2", 2)
    s.write_number("R3", 3)


LEGACY = build(legacy)

EXPECTED = {
    "H102": 7, "I102": 15, "J102": "#N/A",
    "H103": 10, "I103": 22, "J103": "#N/A",
    "H104": "#N/A", "I104": "#N/A", "J104": "#N/A",
    "F1": 18, "F2": 18, "F3": 18,
    "L1": 5, "M1": 6, "N1": 7, "L2": 5, "M2": 6, "N2": 7,
    "P1": 50, "P2": 60, "P3": None,
}


def shown(v):
    return str(v) if isinstance(v, qx.CellError) else v


def values(w, cells):
    return {a: shown(w.value("S", a)) for a in cells}


def saved(w):
    return openpyxl.load_workbook(io.BytesIO(w.save()))["S"]


def array_refs(ws):
    return {a: (r.ref if hasattr(r, "ref") else r) for a, r in ws.array_formulae.items()}


LEGACY_REFS = {"H102": "H102:J104", "F1": "F1:F3", "L1": "L1:N2", "P1": "P1:P2"}


@pytest.mark.parametrize(
    "recalculate",
    [
        lambda: qx.Workbook.open_recalculated(LEGACY),
        lambda: (lambda w: (w.recalculate(), w)[1])(qx.Workbook.open(LEGACY)),
        # An input the arrays read, written and written back: each array evaluated incrementally.
        lambda: (lambda w: (w.set("S", "A1", "2"), w.set("S", "D1", "6"), w.set("S", "A1", "1"),
                            w.set("S", "D1", "5"), w)[-1])(qx.Workbook.open(LEGACY)),
        # Undone: a full recalculation of the restored workbook.
        lambda: (lambda w: (w.set("S", "A1", "2"), w.undo(), w)[-1])(qx.Workbook.open(LEGACY)),
    ],
    ids=["open_recalculated", "recalculate", "set", "undo"],
)
def test_a_legacy_array_keeps_the_range_it_was_entered_with(recalculate):
    w = recalculate()
    assert values(w, EXPECTED) == EXPECTED
    refs = array_refs(saved(w))
    assert {a: refs[a] for a in LEGACY_REFS} == LEGACY_REFS
    # The dynamic array beside them follows its result.
    assert refs["R1"] == "R1:R3"
    assert w.set("S", "T1", "=ROWS(ANCHORARRAY(H102))*10+COLUMNS(ANCHORARRAY(H102))")
    assert w.value("S", "T1") == 33
    reopened = qx.Workbook.open_recalculated(w.save())
    assert values(reopened, EXPECTED) == EXPECTED


def request(w, address, typed, op="setCellInputs"):
    key = "inputs" if op == "setCellInputs" else "formulas"
    step = {"op": op, "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": address}}, key: [[typed]]}
    return json.loads(w.apply_edits_json(json.dumps({"expectVersion": w.version(), "steps": [step]})))


WRITES_INTO_PART = [
    ("set", lambda w: w.set("S", "I103", "5")),
    ("set formula", lambda w: w.set("S", "J104", "=1+1")),
    ("set clear", lambda w: w.set("S", "F2", "")),
    ("set_many", lambda w: w.set_many("S", [("Z1", "1"), ("M2", "x")])),
    ("propose", lambda w: w.propose("bot", [("S", "H103", "5")])),
]


@pytest.mark.parametrize("write", [w for _, w in WRITES_INTO_PART], ids=[n for n, _ in WRITES_INTO_PART])
def test_writing_part_of_a_legacy_array_is_refused_and_changes_nothing(write):
    w = qx.Workbook.open_recalculated(LEGACY)
    before, version, history, data = values(w, EXPECTED), w.version(), w.history().undo_depth, w.save()
    with pytest.raises(qx.XlsxError, match=r"^cannot change part of an array: [A-Z]+\d+:[A-Z]+\d+$"):
        write(w)
    assert values(w, EXPECTED) == before and w.version() == version and w.history().undo_depth == history
    assert w.save() == data and w.value("S", "Z1") is None


def test_proposals_and_requests_refuse_part_of_a_legacy_array():
    w = qx.Workbook.open_recalculated(LEGACY)
    staged = w.propose("bot", [("S", "Q9", "1")])
    assert staged
    with pytest.raises(qx.XlsxError, match="cannot change part of an array"):
        w.propose("bot", [("S", "P2", "1")])
    answer = request(w, "I103", "5")
    assert not answer["ok"]
    assert values(w, EXPECTED) == EXPECTED


def test_an_array_is_changed_at_its_anchor_or_cleared_whole():
    w = qx.Workbook.open_recalculated(LEGACY)
    assert w.set("S", "H102", "=MMULT(A1:B2,A1:B2)*0+1")  # typed: now a dynamic 2x2 array
    assert values(w, ["H102", "I103", "J102", "H104"]) == {"H102": 1, "I103": 1, "J102": None, "H104": None}
    w.undo()
    assert values(w, EXPECTED) == EXPECTED
    assert w.set_many("S", [("F1", ""), ("F2", ""), ("F3", "")])
    assert values(w, ["F1", "F2", "F3"]) == {"F1": None, "F2": None, "F3": None}
    assert "F1" not in array_refs(saved(w))
    w.undo()
    assert values(w, EXPECTED) == EXPECTED and array_refs(saved(w))["F1"] == "F1:F3"


def typed_book(wb):
    s = wb.add_worksheet("S")
    s.write_column("A1", [5, 3, 8, 1, 9, 2, 7, 4])
    s.write_dynamic_array_formula("E1:E3", "=SEQUENCE(3)", None, 1)
    s.write_number("E2", 2)
    s.write_number("E3", 3)


TYPED = build(typed_book)


def column(w, col, rows):
    return [shown(w.value("S", f"{col}{r}")) for r in range(1, rows + 1)]


DOORS = [
    ("set", lambda w, a, t: w.set("S", a, t)),
    ("set_many", lambda w, a, t: w.set_many("S", [(a, t)])),
    ("proposal", lambda w, a, t: w.accept_proposal(w.propose("bot", [("S", a, t)]).id)),
    ("setCellInputs", lambda w, a, t: request(w, a, t)),
    ("setFormulas", lambda w, a, t: request(w, a, t[1:], "setFormulas")),
]


@pytest.mark.parametrize("name, door", DOORS, ids=[n for n, _ in DOORS])
def test_a_typed_formula_spills_its_array(name, door):
    w = qx.Workbook.open(TYPED)
    door(w, "C1", "=SEQUENCE(3)")
    assert column(w, "C", 4) == [1, 2, 3, None]
    door(w, "G1", "=SORT(A1:A8)")
    assert column(w, "G", 9) == [1, 2, 3, 4, 5, 7, 8, 9, None]
    # Over a file's spilling anchor, the new result takes its own size; a request leaves every
    # cell of an array alone.
    if name in ("setCellInputs", "setFormulas"):
        assert not request(w, "E1", "=SEQUENCE(4)")["ok"]
        w.set("S", "E1", "=SEQUENCE(4)")
    else:
        door(w, "E1", "=SEQUENCE(4)")
    assert column(w, "E", 5) == [1, 2, 3, 4, None]
    w.set("S", "T1", "=SUM(ANCHORARRAY(C1))+ROWS(ANCHORARRAY(G1))")
    assert w.value("S", "T1") == 14
    again = qx.Workbook.open_recalculated(w.save())
    assert column(again, "C", 4) == [1, 2, 3, None] and column(again, "E", 5) == [1, 2, 3, 4, None]
    refs = array_refs(saved(w))
    assert refs["C1"] == "C1:C3" and refs["G1"] == "G1:G8" and refs["E1"] == "E1:E4"


def test_a_typed_spill_grows_shrinks_is_blocked_and_undone():
    w = qx.Workbook.open(TYPED)
    w.set("S", "B10", "2")
    w.set("S", "C10", "=SEQUENCE(B10)")
    assert column(w, "C", 13)[9:] == [1, 2, None, None]
    w.set("S", "B10", "4")
    assert column(w, "C", 14)[9:] == [1, 2, 3, 4, None]
    w.set("S", "B10", "1")
    # One value is no array: nothing spilled. Saved, it is the dynamic array of its one cell, so
    # that a reopened file spills it again once B10 grows.
    assert column(w, "C", 14)[9:] == [1, None, None, None, None]
    assert array_refs(saved(w))["C10"] == "C10"
    w.set("S", "C12", "x")
    w.set("S", "B10", "3")
    assert column(w, "C", 13)[9:] == ["#SPILL!", None, "x", None]
    w.set("S", "C12", "")
    assert column(w, "C", 13)[9:] == [1, 2, 3, None]
    while w.can_undo:
        w.undo()
    assert w.value("S", "C10") is None and w.value("S", "C11") is None
    w.redo()
    w.redo()
    assert column(w, "C", 12)[9:] == [1, 2, None]


def test_a_plain_formula_typed_stays_a_plain_formula():
    w = qx.Workbook.open(TYPED)
    w.set("S", "C1", "=A1*2")
    assert w.value("S", "C1") == 10 and w.value("S", "C2") is None
    sheet = zipfile.ZipFile(io.BytesIO(w.save())).read("xl/worksheets/sheet1.xml").decode()
    assert re.search(r'<c r="C1"[^>]*><f>A1\*2</f>', sheet)


def test_collaborative_replicas_agree_on_a_typed_formula():
    a = qx.Workbook.open_collaborative(TYPED, client_id=1)
    b = qx.Workbook.open_collaborative(TYPED, client_id=2)
    a.set("S", "C1", "=SEQUENCE(3)")
    b.apply_update(a.state_as_update())
    assert column(a, "C", 4) == column(b, "C", 4)
    with pytest.raises(qx.XlsxError, match="cannot change part of an array"):
        qx.Workbook.open_collaborative(LEGACY, client_id=3).set("S", "I103", "1")


def anchor_tags(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        names = [n for n in z.namelist() if n.startswith("xl/worksheets/") and n.endswith(".xml")]
        out = {}
        for n in names:
            for m in re.finditer(r'<c r="([A-Z]+\d+)"([^>]*)><f t="array"', z.read(n).decode()):
                out[(n, m.group(1))] = "cm=" in m.group(2)
        return out


def test_the_dynamic_mark_survives_an_edit():
    w = qx.Workbook.open_recalculated(TYPED)
    assert w.set("S", "E1", "=SEQUENCE(3)+0")
    w.set("S", "A1", "6")
    assert anchor_tags(w.save()) == {("xl/worksheets/sheet1.xml", "E1"): True}
    legacy_book = qx.Workbook.open_recalculated(LEGACY)
    legacy_book.set("S", "A1", "2")
    marks = {cell: mark for (_, cell), mark in anchor_tags(legacy_book.save()).items()}
    assert marks == {"H102": False, "F1": False, "L1": False, "P1": False, "R1": True}


ANCHOR_FORM = re.compile(r'<c r="[A-Z]+\d+"(?: s="\d+")?(?: t="\w+")? cm="1"><f t="array" ref="[A-Z]+\d+(?::[A-Z]+\d+)?">')


@pytest.mark.skipif(not CORPUS.exists(), reason="corpus not present")
def test_the_applications_dynamic_arrays_carry_the_form_the_writer_emits():
    marked = [p for p in sorted(CORPUS.glob("*.xlsx")) if b"XLDAPR" in zip_part(p.read_bytes(), "xl/metadata.xml")]
    assert marked
    application_metadata = zip_part(marked[0].read_bytes(), "xl/metadata.xml")
    for path in marked:
        data = path.read_bytes()
        before = anchor_tags(data)
        w = qx.Workbook.open(data)
        w.set(0, "XFD1", "=SEQUENCE(2)")
        out = w.save()
        sheet = [n for n in zipfile.ZipFile(io.BytesIO(out)).namelist() if n.startswith("xl/worksheets/sheet")][0]
        written = zip_part(out, sheet).decode()
        ours = re.search(r'<c r="XFD1"[^>]*><f t="array"[^>]*>', written).group(0)
        assert ANCHOR_FORM.fullmatch(ours), ours
        theirs = [m.group(0) for m in re.finditer(r'<c r="[A-Z]+\d+"[^>]*cm="1"[^>]*><f t="array"[^>]*>',
                                                   zip_part(data, sheet).decode())]
        assert all(ANCHOR_FORM.fullmatch(t) for t in theirs), theirs
        after = anchor_tags(out)
        assert all(after[k] == v for k, v in before.items()), path.name
        assert zip_part(out, "xl/metadata.xml") == zip_part(data, "xl/metadata.xml")
    # A package without the part gets the application's own.
    for plain in sorted(CORPUS.glob("*.xlsx")):
        if zip_part(plain.read_bytes(), "xl/metadata.xml"):
            continue
        try:
            w = qx.Workbook.open(plain.read_bytes())
            w.set(0, "XFD1", "=SEQUENCE(2)")
        except qx.XlsxError:
            continue
        break
    out = w.save()
    assert zip_part(out, "xl/metadata.xml") == application_metadata
    assert b"/xl/metadata.xml" in zip_part(out, "[Content_Types].xml")
    assert b"relationships/sheetMetadata" in zip_part(out, "xl/_rels/workbook.xml.rels")
    again = openpyxl.load_workbook(io.BytesIO(out))
    assert again.worksheets[0]["XFD1"].value is not None


def zip_part(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read(name) if name in z.namelist() else b""


def single_book(wb):
    s = wb.add_worksheet("S")
    s.write_number("A1", 1)
    s.write_dynamic_array_formula("R1:R3", "=SEQUENCE(A1)", None, 1)
    s.write_number("R2", 2)
    s.write_number("R3", 3)


SINGLE = build(single_book)


@pytest.mark.parametrize(
    "recalculate",
    [
        lambda: qx.Workbook.open_recalculated(SINGLE),
        lambda: (lambda w: (w.recalculate(), w)[1])(qx.Workbook.open(SINGLE)),
        lambda: (lambda w: (w.set("S", "A1", "3"), w.set("S", "A1", "1"), w)[-1])(qx.Workbook.open(SINGLE)),
    ],
    ids=["open_recalculated", "recalculate", "set"],
)
def test_a_files_dynamic_array_of_one_value_spills_nothing(recalculate):
    w = recalculate()
    assert column(w, "R", 4) == [1, None, None, None]
    assert array_refs(saved(w))["R1"] == "R1"
    assert anchor_tags(w.save()) == {("xl/worksheets/sheet1.xml", "R1"): True}
    w.set("S", "A1", "2")
    assert column(w, "R", 4) == [1, 2, None, None] and array_refs(saved(w))["R1"] == "R1:R2"
    again = qx.Workbook.open_recalculated(w.save())
    assert column(again, "R", 4) == [1, 2, None, None]


@pytest.mark.parametrize("name, door", DOORS[:4], ids=[n for n, _ in DOORS[:4]])
def test_values_typed_where_an_array_spilled_as_read_are_saved_outside_it(name, door):
    # R2 and R3 typed back to what the file held there while R1 spilled: no cell of the area
    # changes as read, but the array's range did, and a reopened save must not take them in.
    w = qx.Workbook.open_recalculated(SINGLE)
    door(w, "R2", "2")
    door(w, "R3", "3")
    for step in ("typed", "undo", "undo", "redo", "redo"):
        if step != "typed":
            getattr(w, step)()
        again = qx.Workbook.open_recalculated(w.save())
        assert column(again, "R", 4) == column(w, "R", 4), step
        assert array_refs(saved(w))["R1"] == "R1", step
    assert column(w, "R", 4) == [1, 2, 3, None]


def test_replicas_save_values_typed_where_an_array_spilled_as_read_outside_it():
    replica = qx.Workbook.open_collaborative(SINGLE, recalculate=True, client_id=2)
    author = qx.Workbook.open_collaborative(SINGLE, recalculate=True, client_id=1)
    author.set_many("S", [("R2", "2"), ("R3", "3")])
    replica.apply_update(author.state_as_update())
    for side in (author, replica):
        assert column(qx.Workbook.open_recalculated(side.save()), "R", 4) == [1, 2, 3, None]


def test_set_formulas_stores_a_formula_as_typed_input_is_stored():
    w = qx.Workbook.open(TYPED)
    typed = "sum(a1:a2)+'my s'!b1+len(\"aB\")+true+nosuch(c1)+sum(e1#)"
    stored = "SUM(A1:A2)+'my s'!B1+LEN(\"aB\")+TRUE+nosuch(C1)+SUM(E1#)"
    assert request(w, "G1", typed, "setFormulas")["ok"]
    assert request(w, "G2", "=" + typed)["ok"]
    w.set("S", "G3", "=" + typed)
    assert [w.formula("S", a) for a in ("G1", "G2", "G3")] == [stored] * 3


RICH_TYPE = b'<metadataType name="XLRICHVALUE" minSupportedVersion="120000" copy="1" pasteAll="1" pasteValues="1" ' \
            b'merge="1" splitFirst="1" rowColShift="1" clearFormats="1" clearComments="1" assign="1" coerce="1"/>'
RICH_FUTURE = b'<futureMetadata name="XLRICHVALUE" count="1"><bk><extLst><ext uri="{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}">' \
              b'<xlrd:rvb i="0"/></ext></extLst></bk></futureMetadata>'


def marked_book(metadata, cm=b"1"):
    """A dynamic SEQUENCE(2) entered over A1:A3, its cm and the package's metadata part edited."""
    def fill(wb):
        s = wb.add_worksheet("S")
        s.write_dynamic_array_formula("A1:A3", "=SEQUENCE(2)", None, 1)
        s.write_number("B1", 5)
    data = build(fill)
    data = with_part(data, "xl/worksheets/sheet1.xml", lambda b: b.replace(b'cm="1"', b'cm="' + cm + b'"'))
    return with_part(data, "xl/metadata.xml", metadata)


def second_block_dynamic(b):
    """The part with a rich-value type and block before the dynamic-array ones: cm="2" marks."""
    b = b.replace(b'xmlns:xda=', b'xmlns:xlrd="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata" xmlns:xda=')
    b = b.replace(b'<metadataTypes count="1">', b'<metadataTypes count="2">' + RICH_TYPE)
    b = b.replace(b'<futureMetadata name="XLDAPR"', RICH_FUTURE + b'<futureMetadata name="XLDAPR"')
    return b.replace(b'<cellMetadata count="1"><bk><rc t="1" v="0"/></bk>',
                     b'<cellMetadata count="2"><bk><rc t="1" v="0"/></bk><bk><rc t="2" v="0"/></bk>')


@pytest.mark.parametrize("metadata, cm, dynamic", [
    (lambda b: b, b"1", True),
    (second_block_dynamic, b"2", True),  # saved, a dynamic array is marked cm="2"
    (second_block_dynamic, b"1", False),  # the rich-value block
    (lambda b: b.replace(b'fDynamic="1"', b'fDynamic="0"'), b"1", False),
    (lambda b: b, b"3", False),
    (lambda b: b"<metadata", b"1", False),  # damaged: no marks, the book still opens
], ids=["application", "second-block", "other-block", "not-dynamic", "past-the-blocks", "damaged"])
def test_the_dynamic_mark_is_the_cell_metadata_it_names(metadata, cm, dynamic):
    data = marked_book(metadata, cm)
    w = qx.Workbook.open_recalculated(data)
    # A dynamic array spills its result's two values; a legacy one fills the range it was entered with.
    assert column(w, "A", 3) == ([1, 2, None] if dynamic else [1, 2, "#N/A"])
    if not dynamic:
        return
    w.set("S", "A1", "=SEQUENCE(2)+B1")
    marks = {c: m for (_, c), m in anchor_tags(w.save()).items()}
    assert marks == {"A1": True}
    out = w.save()
    tag = re.search(rb'<c r="A1"[^>]*>', zip_part(out, "xl/worksheets/sheet1.xml")).group(0)
    # A typed formula is dynamic: it takes the package's dynamic mark, the part left as it was.
    if metadata is second_block_dynamic:
        assert tag == b'<c r="A1" cm="2">'
    else:
        assert b'cm="1"' in tag
    assert column(qx.Workbook.open_recalculated(out), "A", 3) == [6, 7, None]


def test_a_package_without_cell_metadata_holds_no_dynamic_array():
    data = marked_book(lambda b: b)
    with zipfile.ZipFile(io.BytesIO(data)) as src:
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as dst:
            for info in src.infolist():
                if info.filename != "xl/metadata.xml":
                    dst.writestr(info, src.read(info))
    assert column(qx.Workbook.open_recalculated(out.getvalue()), "A", 3) == [1, 2, "#N/A"]
