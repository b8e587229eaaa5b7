"""The agents' JSON doors on the 1,000,000-cell workbook of bench/open/make_million.py.

- A request of one setCellInputs step over 10,000 cells (A1:A10000): apply_edits_json,
  validate_edits_json (the dry run: staged and tried on a copy, nothing committed), beside set_many
  of the same cells, each on a recalculated workbook; peak resident memory over the workbook's own
  while each runs.
- find_text_json over every cell, for a text and for a number's digits (every number formatted),
  and read_cells_json of a 100,000-cell range (A1:J10000), beside
  openpyxl iterating the same cells (its load timed apart).

    PYTHONPATH=build/python .venv/bin/python bench/requests/requests_bench.py [--runs 5] [--workbook PATH]

--workbook reads a workbook make_million.py wrote before instead of writing one.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "open"))
sys.path.insert(0, os.path.dirname(HERE))

import make_million  # noqa: E402
import peak  # noqa: E402

import _quorvane_xlsx as qx  # noqa: E402

CELLS = 10_000


def measured(fn):
    """Seconds and peak resident memory above the level before the call, in MiB."""
    seconds, mib, _ = peak.measured(fn)
    return seconds, mib


def best(samples):
    """The first run apart: it also measures the shared document's whole length once."""
    later = samples[1:] or samples
    return {"s": min(s for s, _ in samples), "median_s": statistics.median(s for s, _ in samples),
            "first_s": samples[0][0], "first_peak_mib": samples[0][1], "peak_mib": max(m for _, m in later)}


def edits(data, runs):
    wb = qx.Workbook.open_recalculated(data)
    out = {"set_many": [], "apply": [], "validate": []}
    for k in range(runs):
        values = [f"{r * 3.5 + k}" for r in range(1, CELLS + 1)]
        pairs = [(f"A{r}", v) for r, v in enumerate(values, 1)]
        out["set_many"].append(measured(lambda: wb.set_many("Data", pairs)))
        wb.undo()
        request = json.dumps({"expectVersion": wb.version(), "steps": [{
            "op": "setCellInputs", "target": {"sheetId": "sheet:0", "range": {"kind": "a1", "a1": f"A1:A{CELLS}"}},
            "inputs": [[v] for v in values]}]})
        out["validate"].append(measured(lambda: wb.validate_edits_json(request)))
        applied = []
        out["apply"].append(measured(lambda: applied.append(json.loads(wb.apply_edits_json(request)))))
        assert applied[0]["applied"] and len(applied[0]["receipts"][0]["changedCells"]) == CELLS
        wb.undo()
    return {k: best(v) for k, v in out.items()}


def reads(data, path, runs):
    wb = qx.Workbook.open(data)
    find = json.dumps({"text": "customer 99999", "limit": 10000})
    read = json.dumps({"ranges": [{"sheetId": "sheet:0", "range": {"kind": "a1", "a1": "A1:J10000"}}]})
    found = json.loads(wb.find_text_json(find))
    assert [m["cell"]["a1"] for m in found["matches"]] == ["G99999"], found
    assert len(json.loads(wb.read_cells_json(read))["ranges"][0]["cells"]) == 100_000
    number = json.dumps({"text": "49999.5"})
    assert "B99999" in [m["cell"]["a1"] for m in json.loads(wb.find_text_json(number))["matches"]]
    out = {"find_text_1m": best([measured(lambda: wb.find_text_json(find)) for _ in range(runs)]),
           "find_number_1m": best([measured(lambda: wb.find_text_json(number)) for _ in range(runs)]),
           "read_cells_100k": best([measured(lambda: wb.read_cells_json(read)) for _ in range(runs)])}

    import openpyxl
    t = time.perf_counter()
    book = openpyxl.load_workbook(path)
    out["openpyxl_load_s"] = time.perf_counter() - t
    sheet = book["Data"]

    def scan():
        return [c.coordinate for row in sheet.iter_rows() for c in row
                if c.value is not None and "customer 99999" in str(c.value)]

    def scan_number():
        return [c.coordinate for row in sheet.iter_rows() for c in row
                if c.value is not None and "49999.5" in str(c.value)]

    def read_range():
        return [(c.coordinate, c.value) for row in sheet.iter_rows(min_row=1, max_row=10000, max_col=10) for c in row]

    assert scan() == ["G99999"]
    out["openpyxl_find_1m"] = best([measured(scan) for _ in range(runs)])
    out["openpyxl_find_number_1m"] = best([measured(scan_number) for _ in range(runs)])
    out["openpyxl_read_100k"] = best([measured(read_range) for _ in range(runs)])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--workbook")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = args.workbook or os.path.join(tmp, "million.xlsx")
        if not args.workbook:
            make_million.write(path)
        data = open(path, "rb").read()
        result = edits(data, args.runs)
        result["apply_over_set_many"] = result["apply"]["s"] / result["set_many"]["s"]
        result.update(reads(data, path, args.runs))
    print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
