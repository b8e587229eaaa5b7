"""Rendering twelve cells of 32,767 characters each (A1:A12, left-aligned, running over empty
neighbours, and right-aligned beside numbers): a text is shaped and outlined only as far as it can
show, so the render costs what its pixels and visible text cost. Best of --runs per case; the
guard fails the run when a render takes 0.5 s or more.

    PYTHONPATH=build/python .venv/bin/python bench/render/long_text_bench.py [--runs 5]
"""

import argparse
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

import _quorvane_xlsx as qx  # noqa: E402
from xlsx_fixture import build  # noqa: E402

GUARD = 0.5
TEXT = ("Wide text, kerned: AVAWAY. " * 1300)[:32767]


def book(align, neighbours):
    def fill(wb):
        s = wb.add_worksheet("Data")
        fmt = wb.add_format({"align": align})
        for r in range(12):
            s.write_string(r, 2, TEXT, fmt)
            if neighbours:
                s.write_number(r, 1, r)
                s.write_number(r, 3, r)
    return build(fill)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    over = False
    for name, align, neighbours in [("left, overflowing", "left", False), ("right, clipped", "right", True),
                                    ("centred, clipped", "center", True)]:
        wb = qx.Workbook.open(book(align, neighbours))
        best = float("inf")
        for _ in range(args.runs):
            t = time.perf_counter()
            png = wb.render_png(0, range="A1:H12")
            best = min(best, time.perf_counter() - t)
        print(f"twelve 32,767-character cells, {name}: render {best * 1000:.1f} ms, {png.width}x{png.height} px "
              f"(guard {GUARD * 1000:.0f} ms)")
        over = over or best >= GUARD
    if over:
        sys.exit("long_text_bench: over the guard")


if __name__ == "__main__":
    main()
