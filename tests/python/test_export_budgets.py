"""Truncation under byte and cell budgets stops exactly where the budget says: every record is
charged its compact length plus one before it is admitted, against maxBytes less the room kept for
the one truncation diagnostic, and the walk stops at the first record that does not fit. The
records, sizes and the expected stop are computed here independently of the engine."""

import io
import json

import openpyxl
import pytest

import _quorvane_xlsx as qx
import export_canon

LIMITS = ["maxCells", "maxBytes", "metadata record", "diagnostic", "visited-cell", "source-inspection"]


@pytest.fixture(scope="module")
def data():
    wb = openpyxl.Workbook()
    a = wb.active
    a.title = "Alpha"
    for r in range(1, 61):
        a.cell(row=r, column=1, value=r * 1.5)
        a.cell(row=r, column=2, value="t" * (r % 9) + '"\\\n')
    a.merge_cells("D1:E2")
    a.merge_cells("D5:E6")
    a["F1"].hyperlink = "https://example.com/one"
    b = wb.create_sheet("Beta")
    for r in range(1, 41):
        b.cell(row=r, column=1, value=r)
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def sheet_anchor(s):
    return {"kind": "sheet", "sheet": s["anchor"]["sheet"]}


def truncation(limit, anchor, where):
    return {
        "code": "truncated",
        "severity": "warning",
        "anchor": anchor,
        "message": f"Export stopped at the {limit} limit {where}; nothing after that point, including later sheets, is covered.",
    }


def walk_order(doc):
    """The records of a full export in the order the walk admits them: (kind, sheet, record)."""
    out = []
    for i, s in enumerate(doc["sheets"]):
        empty = dict(s, merges=[], tables=[], hyperlinks=[], objects=[], cells=[])
        out.append(("sheet", i, empty))
        for key in ("merges", "tables", "hyperlinks", "objects"):
            out.extend((key, i, r) for r in s[key])
        out.extend(("cells", i, c) for c in s["cells"])
    return out


class Plan:
    """The full export's records in walk order with their charges, the fixed size and the reserve."""

    def __init__(self, full):
        self.full = full
        self.fixed = dict(full, sheets=[], definedNames=[], diagnostics=[], truncated=False)
        anchors = [None] + [sheet_anchor(s) for s in full["sheets"]]
        self.reserve = max(
            export_canon.size(truncation(l, a, "after cell XFD1048576" if a else "before the first sheet")) + 1
            for l in LIMITS
            for a in anchors
        )
        self.records = [(kind, i, r, export_canon.size(r) + 1) for kind, i, r in walk_order(full)]

    def expected(self, max_bytes):
        """The document a walk with `max_bytes` must give."""
        limit = max_bytes - self.reserve
        used = export_canon.size(self.fixed)
        doc = dict(self.fixed, sheets=[], diagnostics=[])
        for kind, i, record, cost in self.records:
            if used + cost > limit:
                anchor = sheet_anchor(self.full["sheets"][i])
                cells = doc["sheets"][-1]["cells"] if doc["sheets"] else []
                last = cells[-1]["anchor"]["a1"] if kind == "cells" and cells else None
                if kind != "sheet":
                    doc["sheets"][-1]["truncated"] = True
                doc["truncated"] = True
                doc["diagnostics"].append(truncation("maxBytes", anchor, f"after cell {last}" if last else "at this sheet"))
                return doc
            used += cost
            if kind == "sheet":
                doc["sheets"].append(dict(record, merges=[], tables=[], hyperlinks=[], objects=[], cells=[]))
            else:
                doc["sheets"][-1][kind].append(record)
        return doc


def test_byte_budgets_stop_exactly(data):
    full = json.loads(qx.export_xlsx_structured_json(data, "{}"))
    assert not full["truncated"] and not full["diagnostics"]
    total = len(qx.export_xlsx_structured_json(data, "{}"))
    plan = Plan(full)
    session = Plan(dict(full, anchorScope="session"))
    seen = set()
    # A coarse sweep over every regime, and every byte of one stretch.
    budgets = list(range(1024, total + 400, 197)) + list(range(6000, 6080))
    wb = qx.Workbook.open(data)
    for max_bytes in budgets:
        # The method answers the same records with sorted keys: the same sizes.
        got = json.loads(wb.export_structured_json(json.dumps({"maxBytes": max_bytes})))["content"]
        assert export_canon.size(got) <= max_bytes
        assert got == session.expected(max_bytes), max_bytes
        seen.add((len(got["sheets"]), got["truncated"]))
    for max_bytes in budgets[::20]:
        text = qx.export_xlsx_structured_json(data, json.dumps({"maxBytes": max_bytes}))
        assert len(text.encode()) <= max_bytes and json.loads(text) == plan.expected(max_bytes)
    # The sweep stopped inside each sheet, at a sheet record, and not at all.
    assert {(1, True), (2, True), (2, False)} <= seen


def test_cell_budget_stops_before_the_first_cell_past_it(data):
    full = json.loads(qx.export_xlsx_structured_json(data, "{}"))
    total = sum(len(s["cells"]) for s in full["sheets"])
    for n in (1, 59, 120, total - 1, total, total + 1):
        got = json.loads(qx.export_xlsx_structured_json(data, json.dumps({"maxCells": n})))
        cells = sum(len(s["cells"]) for s in got["sheets"])
        assert cells == min(n, total)
        if n >= total:
            assert not got["truncated"]
            continue
        last = [c for s in got["sheets"] for c in s["cells"]][-1]["anchor"]["a1"]
        assert got["diagnostics"][-1]["message"] == (
            f"Export stopped at the maxCells limit after cell {last}; nothing after that point, including later "
            "sheets, is covered."
        )


def test_markdown_bytes_never_pass_the_budget(data):
    for max_bytes in range(4096, 9000, 211):
        result = json.loads(qx.export_xlsx_markdown_json(data, "{}", json.dumps({"maxBytes": max_bytes})))
        assert len(result["markdown"].encode()) <= max_bytes
        if result["truncated"]:
            assert result["markdown"].endswith("\n_Markdown stopped at its maxBytes limit._\n")
