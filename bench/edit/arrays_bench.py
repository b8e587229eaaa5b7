"""One-cell edits of a workbook holding an array or a cycle, at 1,000,000 cells beside 1,000.

The workbooks of bench/open/make_million.py (100,000 rows, and 100), each written once plain and
once with one of: a spilling SORT over J1:J10 at L1, a legacy array formula {=J1:J3*2} over
N1:N3, a cycle M1 = M2+1, M2 = M1. On each, opened recalculated: `set` of a cell on rows spread
over the sheet, `set_style` of one such cell (a range step), `undo` of a `set`; and on two
collaborative replicas, a peer's one-cell write applied by the other. Each should cost at
1,000,000 cells what it costs at 1,000 (within 3x), the array or cycle notwithstanding.

    PYTHONPATH=build/python .venv/bin/python bench/edit/arrays_bench.py [--count 200]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "open"))

import make_million  # noqa: E402
import xlsxwriter  # noqa: E402

import _quorvane_xlsx as qx  # noqa: E402

KINDS = ("plain", "spill", "legacy array", "cycle")


def write(path, rows, kind):
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(1, rows + 1):
        make_million.write_row(ws, r)
        if r == 1 and kind == "spill":
            ws.write_dynamic_array_formula("L1:L10", "=_xlfn._xlws.SORT(J1:J10)", None, 1.25)
        if r == 1 and kind == "legacy array":
            ws.write_array_formula("N1:N3", "{=J1:J3*2}", None, 2.5)
        if r == 1 and kind == "cycle":
            ws.write_formula("M1", "=M2+1", None, 0)
        if r == 2 and kind == "cycle":
            ws.write_formula("M2", "=M1", None, 0)
    wb.close()


def micros(fn):
    t = time.perf_counter()
    fn()
    return (time.perf_counter() - t) * 1e6


def measure(data, rows, count):
    cell = lambda i: f"A{1 + (i * 37) % rows}"  # noqa: E731
    wb = qx.Workbook.open_recalculated(data)
    wb.set("Data", "B2", "0.5")  # the first edit after the open may take the long way
    out = {"set": statistics.median(micros(lambda i=i: wb.set("Data", cell(i), str(i + 0.5))) for i in range(count))}
    out["set_style"] = statistics.median(
        micros(lambda i=i: wb.set_style("Data", f"B{1 + (i * 37) % rows}", bold=i % 2 == 0)) for i in range(count // 4))
    undo = []
    for i in range(count // 4):
        wb.set("Data", cell(i), str(i + 0.75))
        undo.append(micros(wb.undo))
    out["undo"] = statistics.median(undo)
    a = qx.Workbook.open_collaborative(data, recalculate=True, client_id=5)
    b = qx.Workbook.open_collaborative(data, recalculate=True, client_id=6)
    remote = []
    for i in range(count // 4 + 1):
        sv = b.state_vector()
        a.set("Data", cell(i * 53), str(i + 0.25))
        update = a.diff(sv)
        remote.append(micros(lambda: b.apply_update(update)))
    out["remote"] = statistics.median(remote[1:])  # the first after the open is measured apart
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=200)
    args = ap.parse_args()
    results = {}
    with tempfile.TemporaryDirectory() as d:
        for rows in (100, 100_000):
            for kind in KINDS:
                path = os.path.join(d, f"{rows}.xlsx")
                write(path, rows, kind)
                results[rows, kind] = measure(open(path, "rb").read(), rows, args.count)
    print("median microseconds    kind            1k cells     1M cells   1M / 1k")
    for step in ("set", "set_style", "undo", "remote"):
        for kind in KINDS:
            small, large = results[100, kind][step], results[100_000, kind][step]
            print(f"{step:22} {kind:14} {small:10.1f} {large:12.1f} {large / small:8.2f}")


if __name__ == "__main__":
    main()
