"""The agents' doors: JSON requests that read, find, validate and apply edit batches, and
proposals a human accepts or rejects. Every answer is compact JSON with sorted keys; a refusal or a
malformed request leaves the workbook exactly as it was."""

import io
import json

import pytest

import _quorvane_xlsx as qx
from xlsx_fixture import build


def fill(wb):
    s = wb.add_worksheet("Data")
    s.write_number("A1", 1)
    s.write_formula("B1", "=A1*2", None, 2)
    s.write_string("C1", "Total")
    s.write_number("A2", 0.5, wb.add_format({"num_format": "0.00%"}))
    s.write_string("A7", "Grand Total")
    s.write_string("B3", "Banana")
    s.merge_range("D1:E1", "merged")
    s.write_array_formula("F1:F2", "{=A1:A2*2}", None, 2)
    locked = wb.add_worksheet("Locked")
    locked.write_string("A1", "total")
    locked.protect()
    chart = wb.add_chartsheet("Chart")
    c = wb.add_chart({"type": "line"})
    c.add_series({"values": "=Data!$A$1:$A$2"})
    chart.set_chart(c)


BOOK = build(fill)


@pytest.fixture
def wb():
    return qx.Workbook.open(BOOK)


def a1(address, sheet="sheet:0"):
    return {"sheetId": sheet, "range": {"kind": "a1", "a1": address}}


def inputs(address, grid, sheet="sheet:0", **extra):
    return {"op": "setCellInputs", "target": a1(address, sheet), "inputs": grid, **extra}


def edit(w, *steps, **keys):
    return json.dumps({"expectVersion": w.version(), "steps": list(steps), **keys})


def answer(text):
    """Parses an answer and checks that it is compact JSON with every object's keys sorted."""
    assert isinstance(text, str)
    doc = json.loads(text)
    assert json.dumps(doc, separators=(",", ":"), sort_keys=True, ensure_ascii=False) == text
    return doc


def snapshot(w):
    cells = json.loads(w.read_cells_json(json.dumps({"ranges": [a1("A1:F8"), a1("A1:B2", "sheet:1")]})))
    h = w.history()
    return cells, w.version(), (h.undo_depth, h.redo_depth), [p.id for p in w.proposals()]


def test_read_answer_shape(wb):
    doc = answer(wb.read_cells_json(json.dumps({"ranges": [a1("A1:C2"), {"sheetId": "sheet:0", "range": {
        "kind": "rowCol", "start": {"row": 0, "col": 0}, "end": {"row": 1, "col": 1}}}]})))
    assert list(doc) == ["calculation", "ok", "ranges", "sheets", "version"]
    assert doc["ok"] is True and doc["version"] == wb.version()
    assert doc["calculation"] == {"cycleCells": [], "limitedCells": [], "truncated": False}
    cells = doc["ranges"][0]["cells"]
    assert [c["a1"] for c in cells] == ["A1", "B1", "C1", "A2", "B2", "C2"]
    assert cells[0] == {"a1": "A1", "displayText": "1", "formula": None, "value": {"kind": "number", "value": 1.0}}
    assert cells[1]["formula"] == "A1*2" and cells[1]["value"] == {"kind": "number", "value": 2.0}
    assert cells[2]["value"] == {"kind": "text", "value": "Total"}
    assert cells[3]["displayText"] == "50.00%"
    assert cells[5] == {"a1": "C2", "displayText": "", "formula": None, "value": {"kind": "empty"}}
    assert doc["ranges"][1]["target"] == a1("A1:B2")
    assert doc["sheets"] == [{"editable": True, "name": "Data", "sheetId": "sheet:0"},
                             {"editable": False, "name": "Locked", "sheetId": "sheet:1"},
                             {"editable": False, "name": "Chart", "sheetId": "sheet:2"}]
    assert answer(wb.read_cells_json("[]"))["ranges"] == []
    assert answer(wb.read_cells_json("{}"))["sheets"] == doc["sheets"]


def test_read_matches_openpyxl(wb):
    import openpyxl
    sheet = openpyxl.load_workbook(io.BytesIO(BOOK))["Data"]
    doc = answer(wb.read_cells_json(json.dumps({"ranges": [a1("A1:C7")]})))
    for cell in doc["ranges"][0]["cells"]:
        want = sheet[cell["a1"]].value
        if isinstance(want, str) and want.startswith("="):
            assert cell["formula"] == want[1:]
        elif want is None:
            assert cell["value"] == {"kind": "empty"}
        else:
            assert cell["value"]["value"] == want


def test_find_answer_shape(wb):
    doc = answer(wb.find_text_json(json.dumps({"text": "Total"})))
    assert list(doc) == ["matches", "ok", "truncated", "version"]
    assert doc["matches"] == [
        {"cell": {"a1": "C1", "col": 2, "row": 0, "sheetId": "sheet:0"}, "text": "Total"},
        {"cell": {"a1": "A7", "col": 0, "row": 6, "sheetId": "sheet:0"}, "text": "Grand Total"},
    ]
    assert doc["truncated"] is False
    # Case-sensitive, by display text: "50.00%" is found, the stored 0.5 is not.
    assert [m["text"] for m in answer(wb.find_text_json('{"text":"ana"}'))["matches"]] == ["Banana"]
    assert [m["cell"]["a1"] for m in answer(wb.find_text_json('{"text":"00%"}'))["matches"]] == ["A2"]
    assert answer(wb.find_text_json('{"text":"0.5"}'))["matches"] == []
    assert answer(wb.find_text_json('{"text":"A1*2"}'))["matches"] == []
    two = answer(wb.find_text_json('["otal", ["sheet:1", "sheet:0", "sheet:1"], 2]'))
    assert [m["cell"]["a1"] for m in two["matches"]] == ["C1", "A7"] and two["truncated"] is True
    three = answer(wb.find_text_json('["otal", ["sheet:1", "sheet:0", "sheet:1"], 3]'))
    assert [m["cell"]["sheetId"] for m in three["matches"]] == ["sheet:0"] * 2 + ["sheet:1"]
    assert three["truncated"] is False
    assert answer(wb.find_text_json('{"text":"total","sheetIds":["sheet:1","sheet:0"]}'))["matches"][0]["cell"] == {
        "a1": "A1", "col": 0, "row": 0, "sheetId": "sheet:1"}
    assert answer(wb.find_text_json('{"text":"Total","sheetIds":[]}')) ["matches"] == []


def refusal(text, code, message):
    doc = answer(text)
    assert list(doc) == ["failure", "ok", "version"] and doc["ok"] is False
    assert doc["failure"]["code"] == code and doc["failure"]["message"] == message
    return doc


def test_read_and_find_refusals(wb):
    before = snapshot(wb)
    refusal(wb.read_cells_json(json.dumps({"ranges": [a1("A1"), a1("A1", "sheet:7")]})),
            "missing-target", 'no sheet has the id "sheet:7"')
    doc = refusal(wb.read_cells_json(json.dumps({"ranges": [a1("A1:A60000"), a1("B1:B60000"), a1("A1", "x")]})),
                  "limit-exceeded", "a read returns at most 100000 cells")
    assert doc["failure"]["target"] == a1("B1:B60000")
    refusal(wb.read_cells_json(json.dumps({"ranges": [a1("A0")]})), "invalid-step",
            '"A0" is not a cell or rectangular range; sheet-qualified, union, whole-row, whole-column and named '
            "references are not accepted")
    refusal(wb.find_text_json('{"text":"","limit":0}'), "invalid-step", "search text is empty")
    refusal(wb.find_text_json('{"text":"a","limit":0}'), "invalid-step", "limit must be positive")
    refusal(wb.find_text_json('{"text":"a","limit":10001}'), "limit-exceeded", "a search returns at most 10000 matches")
    refusal(wb.find_text_json('{"text":"a","sheetIds":["sheet:9"]}'), "missing-target", 'no sheet has the id "sheet:9"')
    assert answer(wb.find_text_json('{"text":"a","limit":10000}'))["ok"] is True
    assert snapshot(wb) == before


def test_validate_and_apply_answer_shapes(wb):
    base = wb.version()
    request = edit(wb, inputs("A1", [["5"]]), inputs("C2:C3", [["x"], ["=A1+1"]]), source="agent")
    doc = answer(wb.validate_edits_json(request))
    assert list(doc) == ["baseVersion", "ok", "previews", "wouldApply"]
    assert doc["previews"] == [
        {"changedCellCount": 1, "stepIndex": 0, "target": a1("A1"), "wouldChange": True},
        {"changedCellCount": 2, "stepIndex": 1, "target": a1("C2:C3"), "wouldChange": True},
    ]
    assert doc["wouldApply"] is True and doc["baseVersion"] == base
    assert wb.validate_edits_json(request) == wb.validate_edits_json(request) and wb.version() == base

    doc = answer(wb.apply_edits_json(request))
    assert list(doc) == ["applied", "baseVersion", "calculation", "changedSheets", "ok", "receipts", "source", "version"]
    assert doc["applied"] is True and doc["source"] == "agent" and doc["baseVersion"] == base
    assert doc["version"] == wb.version() == base[:-1] + "1"
    assert doc["receipts"][0] == {"changed": True, "changedCells": [{"a1": "A1", "col": 0, "row": 0,
                                  "sheetId": "sheet:0"}], "stepIndex": 0, "target": a1("A1")}
    assert [c["a1"] for c in doc["receipts"][1]["changedCells"]] == ["C2", "C3"]
    changed = [c["a1"] for c in doc["calculation"]["changed"]]
    assert "B1" in changed and "A1" not in changed and "C3" not in changed
    assert list(doc["calculation"]) == ["changed", "cycleCells", "limitedCells", "truncated"]
    assert doc["changedSheets"] == ["sheet:0"]
    assert wb.value(0, "B1") == 10 and wb.value(0, "C3") == 6 and wb.history().undo_depth == 1
    # One undo reverts the whole batch.
    wb.undo()
    assert (wb.value(0, "A1"), wb.value(0, "C2"), wb.value(0, "B1")) == (1, None, 2)
    refusal(wb.apply_edits_json(request), "stale-version", "the workbook changed since the expected version")


def test_a_batch_that_changes_nothing(wb):
    before = snapshot(wb)
    doc = answer(wb.apply_edits_json(edit(wb, inputs("A1", [["1"]]))))
    assert doc["applied"] is False and doc["version"] == doc["baseVersion"] == wb.version()
    assert doc["receipts"] == [{"changed": False, "changedCells": [], "stepIndex": 0, "target": a1("A1")}]
    assert doc["source"] == "host" and doc["changedSheets"] == []
    assert answer(wb.validate_edits_json(edit(wb)))["wouldApply"] is False
    assert snapshot(wb) == before


def test_history_none_leaves_no_undo_entry(wb):
    doc = answer(wb.apply_edits_json(edit(wb, inputs("A1", [["3"]]), history="none")))
    assert doc["applied"] is True and wb.value(0, "B1") == 6
    assert not wb.can_undo


def test_undo_leaves_the_formats_of_a_change_without_history(wb):
    def number_format(address, pattern, **keys):
        step = {"op": "setNumberFormat", "target": a1(address), "format": {"type": "custom", "pattern": pattern}}
        assert answer(wb.apply_edits_json(edit(wb, step, **keys)))["applied"] is True

    def shown(w, address):
        return answer(w.read_cells_json(json.dumps({"ranges": [a1(address)]})))["ranges"][0]["cells"][0]["displayText"]

    wb.set(0, "A10", "5")
    wb.set(0, "B12", "6")
    number_format("A10", '0.0"x"')
    number_format("B12", '0.0"y"', history="none")
    wb.undo()
    assert (shown(wb, "A10"), shown(wb, "B12")) == ("5", "6.0y")
    # The next new format does not land on B12's.
    wb.set_number_format(0, "C14", '0.0"z"')
    assert shown(wb, "B12") == "6.0y"
    assert shown(qx.Workbook.open(wb.save()), "B12") == "6.0y"
    # A format step undone, then a change without history adding a format where the step's stood:
    # the step's redo, which would put its format over that one, is dropped.
    number_format("A10", '0.0"u"')
    wb.undo()
    number_format("B12", '0.0"v"', history="none")
    assert not wb.can_redo
    wb.redo()
    assert (shown(wb, "A10"), shown(wb, "B12")) == ("5", "6.0v")
    assert shown(qx.Workbook.open(wb.save()), "B12") == "6.0v"


GUARD_NUMBER_1 = {"cells": [[{"value": {"kind": "number", "value": 1}, "formula": None, "displayText": "1"}]]}

# (steps, code, message, step index, conflicting step index)
REFUSALS = [
    ([inputs("A1", [["1"]], "sheet:5")], "missing-target", 'no sheet has the id "sheet:5"', 0, None),
    ([inputs("A1", [["2"]], expect={"cells": [[{"value": {"kind": "number", "value": 2}}]]})],
     "content-mismatch", "the value of A1 does not match its guard", 0, None),
    ([inputs("A1", [["2"]]), inputs("A1:B1", [["1", "2"]])], "overlapping-steps",
     "step 1 writes what step 0 already writes in the same cells", 1, 0),
    ([inputs("A1", [["2"]]), inputs("E1", [["2"]])], "locked-target", "E1 follows a merged cell", 1, None),
    ([inputs("F2", [["2"]])], "locked-target", "F2 is filled by an array formula", 0, None),
    ([inputs("A1", [["2"]], "sheet:1")], "locked-target", 'sheet "Locked" is protected', 0, None),
    ([inputs("A1", [["2"]], "sheet:2")], "unsupported", 'sheet "Chart" is not a worksheet', 0, None),
    ([inputs("A1:B1", [["2"]])], "invalid-step", "the values must be 1 rows of 2 cells, one per target cell", 0, None),
    ([{"op": "setFormulas", "target": a1("B2"), "formulas": [["=A1"]]}], "invalid-step",
     "the formula for B2 starts with `=`; pass the source without it", 0, None),
    ([inputs("A1", [["x" * 32768]])], "invalid-step", "the input for A1: cell text exceeds Excel's length limit", 0,
     None),
    ([inputs("A1", [["1"]])] * 129, "limit-exceeded", "a batch has at most 128 steps", None, None),
    ([inputs("A1:J10000", [], expect={"cells": []})], "limit-exceeded",
     "a batch addresses at most 100000 target and guard cells", 0, None),
]


@pytest.mark.parametrize("collaborative", [False, True])
def test_refusals_change_nothing(collaborative):
    w = qx.Workbook.open_collaborative(BOOK, client_id=5) if collaborative else qx.Workbook.open(BOOK)
    w.set(0, "C2", "before")
    w.propose("bot", [(0, "A3", "9")])
    before = snapshot(w)
    assert answer(w.validate_edits_json(edit(w, inputs("A1", [["1"]], expect=GUARD_NUMBER_1))))["ok"] is True
    for steps, code, message, step, conflicting in REFUSALS:
        for door in (w.validate_edits_json, w.apply_edits_json):
            doc = refusal(door(edit(w, *steps)), code, message)
            failure = doc["failure"]
            assert failure.get("stepIndex") == step and failure.get("conflictingStepIndex") == conflicting, message
            assert ("target" in failure) == (step is not None)
            assert doc["version"] == before[1]
            assert snapshot(w) == before, message
    stale = edit(w, inputs("A1", [["2"]]))
    refusal(w.apply_edits_json(stale.replace(w.version(), w.version() + "0")), "stale-version",
            "the workbook changed since the expected version")
    assert snapshot(w) == before


def test_malformed_requests_raise_value_error_and_change_nothing(wb):
    before = snapshot(wb)
    v = wb.version()
    deep = '{"expectVersion":"%s","steps":[%s%s]}' % (v, "[" * 100000, "]" * 100000)
    cases = [
        ("", "EOF while parsing a value at line 1 column 0"),
        ('{"expectVersion":"%s","steps":[' % v, "EOF while parsing a list"),
        ('{"expectVersion":"%s","steps":[{"op":"setCellInputs","target":' % v, "EOF while parsing"),
        (deep, "recursion limit exceeded"),
        ('{"expectVersion":1,"steps":[]}', "invalid type: integer `1`, expected a string at line 1 column 18"),
        ('{"expectVersion":"%s","steps":[],"steps":[]}' % v, "duplicate field `steps`"),
        ('{"steps":[]}', "missing field `expectVersion`"),
        ('{"expectVersion":"%s","steps":[{"op":"setCellInputs","target":{"sheetId":"sheet:0","range":{"kind":"a1",'
         '"a1":"A1"}},"inputs":[[1]]}]}' % v, "invalid type: integer `1`, expected a string"),
        ('{"expectVersion":"%s","steps":[{"op":"erase"}]}' % v, "unknown variant `erase`"),
        ('{"expectVersion":"%s","steps":[]} x' % v, "trailing characters"),
    ]
    for text, message in cases:
        for door in (wb.validate_edits_json, wb.apply_edits_json):
            with pytest.raises(ValueError, match="^malformed request: ") as e:
                door(text)
            assert type(e.value) is ValueError and message in str(e.value), str(e.value)
    for door in (wb.read_cells_json, wb.find_text_json):
        for text in ("", "[" * 100000, '{"ranges":1,"text":1}'):
            with pytest.raises(ValueError, match="^malformed request: "):
                door(text)
    # A text with no UTF-8 form fails as the interpreter's encoding does, naming the position.
    surrogates = [('{"expectVersion":"%s","steps":[]}\ud800' % v, 31 + len(v)), ("\ud83d\ude00", 0)]
    for door in (wb.read_cells_json, wb.find_text_json, wb.validate_edits_json, wb.apply_edits_json):
        for text, at in surrogates:
            with pytest.raises(UnicodeEncodeError, match=f"in position {at}"):
                door(text)
    for door in (wb.read_cells_json, wb.find_text_json, wb.validate_edits_json, wb.apply_edits_json):
        with pytest.raises(TypeError, match="request"):
            door(b"{}")
    assert snapshot(wb) == before


def test_requests_over_16_mib_are_refused_unread(wb):
    before = snapshot(wb)
    huge = '{"expectVersion":"%s","steps":[],"x":"%s"}' % (wb.version(), "a" * (16777216))
    for door in (wb.read_cells_json, wb.find_text_json, wb.validate_edits_json, wb.apply_edits_json):
        refusal(door(huge), "limit-exceeded", "a request carries at most 16777216 bytes")
    exact = '{"ranges":[]}'.ljust(16777216)
    assert len(exact) == 16777216 and answer(wb.read_cells_json(exact))["ok"] is True
    assert snapshot(wb) == before


# Proposals


def volatile_book(wb):
    s = wb.add_worksheet("S")
    s.write_number("A1", 1)
    s.write_formula("B1", "=A1*2", None, 2)
    s.write_formula("C1", "=RAND()", None, 0.5)
    s.write_formula("D1", "=C1+1", None, 1.5)
    s.write_formula("E1", "=NOW()", None, 40000)
    s.write_formula("F1", "=RANDBETWEEN(1,1000000)+A2", None, 7)
    s.write_number("A2", 3)
    s.write_formula("B2", "=A2+1", None, 4)


VOLATILE = build(volatile_book)


def test_propose_stages_without_changing_the_workbook():
    w = qx.Workbook.open(VOLATILE)
    before = w.version(), w.history().undo_depth, w.value(0, "A1")
    p = w.propose("bot", [("S", "a1", "5"), (0, "A1", "6")], note="try")
    assert (p.id, p.agent_id, p.note) == ("p1", "bot", "try")
    assert [(e.sheet, e.address, e.input, e.before, e.after) for e in p.edits] == [
        (0, "A1", "5", "1", "6"), (0, "A1", "6", "1", "6")]
    assert (w.version(), w.history().undo_depth, w.value(0, "A1")) == before
    with pytest.raises(qx.XlsxError):
        w.propose("bot", [(0, "A1", "x" * 40000)])
    assert w.propose("", []).id == "p2"  # a failed staging consumes no number
    assert [x.id for x in w.proposals()] == ["p1", "p2"]
    assert w.reject_proposal("p1") is True and w.reject_proposal("p1") is False
    assert w.propose("bot", [(0, "A2", "1")]).id == "p3"
    with pytest.raises(KeyError, match="no proposal p9"):
        w.accept_proposal("p9")


def test_accepting_a_proposal_is_one_edit_despite_volatile_cells():
    w = qx.Workbook.open(VOLATILE)
    p = w.propose("bot", [("S", "A1", "5")])
    m = w.accept_proposal(p.id, now_serial=46000)
    assert m.applied and "B1" in m.changed
    assert w.value(0, "B1") == 10 and w.history().undo_depth == 1 and w.proposals() == []
    # Unrelated edits since staging are no reason to refuse.
    p = w.propose("bot", [("S", "A1", "7")])
    w.set("S", "A2", "10")
    assert w.accept_proposal(p.id).applied and w.value(0, "B1") == 14
    empty = w.propose("bot", [])
    assert not w.accept_proposal(empty.id) and w.proposals() == []


def test_stale_proposals_name_their_cells():
    w = qx.Workbook.open(VOLATILE)
    p = w.propose("bot", [("S", "A2", "6"), ("S", "A1", "2")])
    w.set("S", "A1", "8")
    before = w.version(), w.value(0, "A1")
    with pytest.raises(qx.StaleProposalError, match="^stale: A1$") as e:
        w.accept_proposal(p.id)
    assert isinstance(e.value, qx.XlsxError) and e.value.cells == ["A1"]
    assert e.value.targets == [{"sheet": 0, "sheetId": "sheet:0", "row": 0, "col": 0, "a1": "A1"}]
    assert (w.version(), w.value(0, "A1")) == before and [x.id for x in w.proposals()] == [p.id]
    assert w.accept_proposal(p.id, force=True).applied and w.value(0, "A1") == 2

    # The visible effect changed: B1 now shows something else for the same input.
    p = w.propose("bot", [("S", "A1", "4")])
    w.set("S", "B1", "=A1*3")
    with pytest.raises(qx.StaleProposalError, match="^stale: A1$"):
        w.accept_proposal(p.id)
    assert w.value(0, "A1") == 2


# Format steps run the range-formatting operations.


def formats_available(w):
    try:
        w.validate_edits_json(edit(w, {"op": "patchStyle", "target": a1("A1"), "patch": {"bold": True}}))
    except BaseException as e:  # the operations are not built yet
        if type(e).__name__ == "InternalFault" and "not available yet" in str(e):
            return False
        raise
    return True


def test_format_steps(wb):
    if not formats_available(wb):
        pytest.skip("the range-formatting operations are not built yet")
    before = snapshot(wb)
    for patch, message in [({"fontSize": 0}, "font size must be between 1 and 400"),
                           ({"fontSize": 401}, "font size must be between 1 and 400"),
                           ({"textColor": "red"}, 'invalid color "red"; expected #rrggbb'),
                           ({"fontFamily": "  "}, "font family must not be empty")]:
        steps = [inputs("A1", [["7"]]), {"op": "patchStyle", "target": a1("A1:B1"), "patch": patch}]
        for door in (wb.validate_edits_json, wb.apply_edits_json):
            doc = refusal(door(edit(wb, *steps)), "invalid-step", message)
            assert doc["failure"]["stepIndex"] == 1 and doc["failure"]["target"] == a1("A1:B1")
        assert snapshot(wb) == before

    bold = {"op": "patchStyle", "target": a1("A1:B1"), "patch": {"bold": True, "fontSize": 400}}
    percent = {"op": "setNumberFormat", "target": a1("A1"), "format": "percent"}
    doc = answer(wb.apply_edits_json(edit(wb, bold, percent, inputs("A1", [["0.25"]]))))
    assert doc["applied"] is True
    assert [len(r["changedCells"]) for r in doc["receipts"]] == [2, 1, 1]
    shown = answer(wb.read_cells_json(json.dumps({"ranges": [a1("A1")]})))["ranges"][0]["cells"][0]["displayText"]
    assert "%" in shown and "25" in shown
    # The same patch again changes nothing; a patch that sets nothing stages no operation.
    again = answer(wb.apply_edits_json(edit(wb, bold, {"op": "patchStyle", "target": a1("C1"), "patch": {}})))
    assert again["applied"] is False and wb.history().undo_depth == 1
    wb.undo()
    # The formatted cells read as before; the version moved on, and the recalculation gave the
    # array formula F1:F2 its computed values in place of the file's cached ones.
    def formatted(snap):
        return [c for c in snap[0]["ranges"][0]["cells"] if c["a1"] in ("A1", "B1")]
    assert formatted(snapshot(wb)) == formatted(before)
