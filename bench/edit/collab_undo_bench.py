"""Undo and redo on a collaborative workbook, at 1,000,000 cells beside 1,000.

The workbooks of bench/open/make_million.py (100,000 rows, and 100), opened collaboratively and
recalculated: `undo` and `redo` of a one-cell `set` (a number into a cell a formula reads, on
rows spread over the sheet), of a one-cell `set_style` and of a one-cell `set_number_format`.
Each should cost at 1,000,000 cells what it costs at 1,000. Then a `set_many` of a batch of new
cells (`--batch` sizes), its `undo` and its `redo`, on a plain and a collaborative workbook: a redo
should cost at most twice its `set_many`.

    PYTHONPATH=build/python .venv/bin/python bench/edit/collab_undo_bench.py [--count 100] [--repeat 3]
        [--batch 100000 400000]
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

import _quorvane_xlsx as qx  # noqa: E402


def micros(fn):
    t = time.perf_counter()
    fn()
    return (time.perf_counter() - t) * 1e6


def measure(data, rows, count):
    wb = qx.Workbook.open_collaborative(data, recalculate=True, client_id=5)
    wb.set("Data", "B2", "0.5")  # the first edit after the open may take the long way
    wb.undo()
    writes = {
        "set": lambda i: wb.set("Data", f"A{1 + (i * 37) % rows}", str(i + 0.5)),
        "set_style": lambda i: wb.set_style("Data", f"B{1 + (i * 37) % rows}", bold=i % 2 == 0),
        "set_number_format": lambda i: wb.set_number_format("Data", f"C{1 + (i * 37) % rows}", "0.000" if i % 2 else "0.0"),
    }
    out = {}
    for name, write in writes.items():
        undo, redo = [], []
        for i in range(count):
            write(i)
            undo.append(micros(wb.undo))
            redo.append(micros(wb.redo))
        out[f"undo {name}"] = statistics.median(undo)
        out[f"redo {name}"] = statistics.median(redo)
    return out


def seconds(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def batch_steps(data, n):
    """set_many of n new cells, its undo and its redo, in seconds, plain and collaborative."""
    out = {}
    for kind in ("plain", "collaborative"):
        wb = qx.Workbook.open_collaborative(data, client_id=5) if kind == "collaborative" else qx.Workbook.open(data)
        edits = [(f"E{i + 1}", str(i)) for i in range(n)]
        out[kind] = (seconds(lambda: wb.set_many("Data", edits)), seconds(wb.undo), seconds(wb.redo))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--batch", type=int, nargs="*", default=[100_000, 400_000])
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        large, small = os.path.join(d, "million.xlsx"), os.path.join(d, "thousand.xlsx")
        make_million.write(large)
        make_million.write(small, 100)
        sizes = {"1k": (open(small, "rb").read(), 100), "1M": (open(large, "rb").read(), 100_000)}
        runs = {label: [measure(data, rows, args.count) for _ in range(args.repeat)] for label, (data, rows) in sizes.items()}
    names = list(runs["1k"][0])
    print(f"median microseconds per call, {args.repeat} runs (min..max of the runs' medians)")
    print(f"{'':24}" + "".join(f"{label:>26}" for label in runs))
    for n in names:
        cells = []
        for label in runs:
            xs = [r[n] for r in runs[label]]
            cells.append(f"{statistics.median(xs):10.0f} ({min(xs):.0f}..{max(xs):.0f})")
        print(f"{n:24}" + "".join(f"{c:>26}" for c in cells))
    for n in names:
        print(f"{n}: 1M / 1k = {statistics.median(r[n] for r in runs['1M']) / statistics.median(r[n] for r in runs['1k']):.1f}")
    if args.batch:
        print("seconds: set_many of a batch of new cells on the 1,000-cell workbook, its undo and redo")
        for n in args.batch:
            for kind, (s, u, r) in batch_steps(sizes["1k"][0], n).items():
                print(f"{n:>8} {kind:14} set_many {s:7.3f}  undo {u:7.3f}  redo {r:7.3f}  redo / set_many {r / s:.2f}")


if __name__ == "__main__":
    main()
