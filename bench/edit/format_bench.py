"""Range formatting from Python beside openpyxl, in one run.

On the 1,000,000-cell workbook of bench/open/make_million.py: `set_style(bold=True)` and
`set_number_format` of A1:J10000 (100,000 cells, the most one call takes) on the recalculated
workbook, the same patch again
(which must change nothing), undo of it, and the whole sheet A1:J100000 in ten such calls; each
with the peak memory it added. openpyxl sets the same font and number format cell by cell on the
same workbook (its loading not counted). The first `set_number_format` "0.00" of A1:J10000 on a workbook opened
with `open` (its cached values kept, so the call recalculates the whole workbook), in as many fresh opens, beside
openpyxl's number format. Then a one-cell `set_style`, a one-cell
`set_number_format` and the `undo` of it on the 1,000,000-cell workbook and on a 1,000-cell one
(100 rows of the same columns).

    PYTHONPATH=build/python .venv/bin/python bench/edit/format_bench.py [--runs 3] [--no-openpyxl]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "open"))
sys.path.insert(0, os.path.dirname(HERE))

import make_million  # noqa: E402
from peak import measured  # noqa: E402

import _quorvane_xlsx as qx  # noqa: E402

BLOCK = "A1:J10000"


def ours(data, runs):
    out = {}
    style, numfmt, repeat, undo = [], [], [], []
    for k in range(runs):
        wb = qx.Workbook.open_recalculated(data)
        s, mem, m = measured(lambda: wb.set_style("Data", BLOCK, bold=True))
        assert m.applied
        style.append((s, mem))
        s, _, m = measured(lambda: wb.set_style("Data", BLOCK, bold=True))
        assert not m.applied and wb.history().undo_depth == 1
        repeat.append(s)
        s, mem, m = measured(lambda: wb.set_number_format("Data", BLOCK, "0.000%"))
        assert m.applied
        numfmt.append((s, mem))
        s, _, m = measured(wb.undo)
        assert m.applied
        undo.append(s)
    out["set_style"] = statistics.median(s for s, _ in style)
    out["set_style_mem"] = max(m for _, m in style)
    out["set_number_format"] = statistics.median(s for s, _ in numfmt)
    out["set_number_format_mem"] = max(m for _, m in numfmt)
    out["repeat"] = statistics.median(repeat)
    out["undo"] = statistics.median(undo)
    # opened with its cached values, the first step recalculates the whole workbook
    wb = qx.Workbook.open(data)
    out["first_unsettled"], _, _ = measured(lambda: wb.set_style("Data", "A1", bold=True))
    first = []
    for _ in range(runs):
        wb = qx.Workbook.open(data)
        s, _, m = measured(lambda: wb.set_number_format("Data", BLOCK, "0.00"))
        assert m.applied
        first.append(s)
        del wb
    out["first_numfmt"] = sorted(first)
    wb = qx.Workbook.open_recalculated(data)
    blocks = [f"A{1 + 10000 * i}:J{10000 * (i + 1)}" for i in range(10)]
    s, mem, _ = measured(lambda: [wb.set_style("Data", b, bold=True) for b in blocks])
    out["whole_style"], out["whole_style_mem"] = s, mem
    s, mem, _ = measured(lambda: [wb.set_number_format("Data", b, "0.000%") for b in blocks])
    out["whole_numfmt"], out["whole_numfmt_mem"] = s, mem
    return out


def one_cell(data, rows):
    """Median µs of one-cell steps that change the cell: `set_style` (every pass over the rows
    flips bold), and `set_number_format` then its `undo`, timed apart."""
    wb = qx.Workbook.open_recalculated(data)
    style, numfmt, undo = [], [], []
    for i in range(2000):
        t = time.perf_counter()
        m = wb.set_style("Data", f"B{1 + (i * 37) % rows}", bold=(i // rows) % 2 == 0)
        style.append(time.perf_counter() - t)
        assert m.applied
    for i in range(2000):
        cell = f"C{1 + (i * 37) % rows}"
        t = time.perf_counter()
        m = wb.set_number_format("Data", cell, "0.000" if i % 2 else "0.0")
        numfmt.append(time.perf_counter() - t)
        assert m.applied
        t = time.perf_counter()
        m = wb.undo()
        undo.append(time.perf_counter() - t)
        assert m.applied
    return {k: statistics.median(v) * 1e6 for k, v in
            (("set_style", style), ("set_number_format", numfmt), ("undo of set_number_format", undo))}


def openpyxl_cells(path):
    import openpyxl
    from openpyxl.styles import Font

    wb = openpyxl.load_workbook(path)
    ws = wb["Data"]
    bold = Font(bold=True)
    t = time.perf_counter()
    for row in ws.iter_rows(min_row=1, max_row=10000, max_col=10):
        for cell in row:
            cell.font = bold
    style = time.perf_counter() - t
    t = time.perf_counter()
    for row in ws.iter_rows(min_row=1, max_row=10000, max_col=10):
        for cell in row:
            cell.number_format = "0.000%"
    return style, time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-openpyxl", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        large, small = os.path.join(d, "million.xlsx"), os.path.join(d, "thousand.xlsx")
        make_million.write(large)
        make_million.write(small, 100)
        data = open(large, "rb").read()
        us = ours(data, args.runs)
        cell_large, cell_small = one_cell(data, 100_000), one_cell(open(small, "rb").read(), 100)
        theirs = None if args.no_openpyxl else openpyxl_cells(large)

    print(f"on the 1,000,000-cell workbook, {BLOCK} (100,000 cells), median of {args.runs}:")
    print(f"  set_style bold          {us['set_style'] * 1e3:8.1f} ms, peak +{us['set_style_mem']:.0f} MiB")
    print(f"  the same patch again    {us['repeat'] * 1e3:8.1f} ms, nothing applied, no new entries")
    print(f"  set_number_format       {us['set_number_format'] * 1e3:8.1f} ms, peak +{us['set_number_format_mem']:.0f} MiB")
    print(f"  undo of it              {us['undo'] * 1e3:8.1f} ms")
    print(f"  first step on a workbook opened with cached values (a whole recalculation): "
          f"{us['first_unsettled'] * 1e3:.0f} ms")
    first = us["first_numfmt"]
    print(f"  first set_number_format \"0.00\" after `open` (cached values, a whole recalculation): "
          f"{statistics.median(first) * 1e3:.1f} ms (each: {', '.join(f'{x * 1e3:.1f}' for x in first)})")
    print("A1:J100000 in ten calls:")
    print(f"  set_style bold          {us['whole_style'] * 1e3:8.1f} ms, peak +{us['whole_style_mem']:.0f} MiB")
    print(f"  set_number_format       {us['whole_numfmt'] * 1e3:8.1f} ms, peak +{us['whole_numfmt_mem']:.0f} MiB")
    if theirs:
        print(f"openpyxl cell by cell over {BLOCK}: font {theirs[0] * 1e3:.0f} ms, number format {theirs[1] * 1e3:.0f} ms")
        print(f"  openpyxl / ours: font {theirs[0] / us['set_style']:.1f}, "
              f"number format {theirs[1] / us['set_number_format']:.1f} (each at least 20); "
              f"the first number format after `open` {theirs[1] / statistics.median(first):.1f} (at least 5)")
    for name in cell_small:
        print(f"one-cell {name}, median µs: 1k {cell_small[name]:.1f}, 1M {cell_large[name]:.1f}, "
              f"1M / 1k = {cell_large[name] / cell_small[name]:.2f} (at most 3)")


if __name__ == "__main__":
    main()
