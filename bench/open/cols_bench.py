"""Opening a package whose worksheet holds 20,000 col elements, each naming every column
(`<col min="1" max="16384" width="9"/>`): the reader keeps widths as spans, so the open costs in
proportion to the part, not to 20,000 times 16,384 columns. Then saving, after an edit, a sheet
of 4,000 such elements: the column patcher works on spans too. Best of --runs; the guards fail
the run when the open takes 0.1 s or more, or the save 50 ms or more.

    PYTHONPATH=build/python .venv/bin/python bench/open/cols_bench.py [--runs 5]
"""

import argparse
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

import _quorvane_xlsx as qx  # noqa: E402
from xlsx_fixture import build, with_part  # noqa: E402

GUARD = 0.1
SAVE_GUARD = 0.05


def package(cols):
    data = build(lambda wb: wb.add_worksheet("Data").write("A1", 1))
    return with_part(data, "xl/worksheets/sheet1.xml",
                     lambda body: body.replace(b"<sheetData", b"<cols>" + cols.encode() + b"</cols><sheetData", 1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    data = package('<col min="1" max="16384" width="9"/>' * 20000)
    best = float("inf")
    for _ in range(args.runs):
        t = time.perf_counter()
        wb = qx.Workbook.open(data)
        best = min(best, time.perf_counter() - t)
        assert wb.sheet_count == 1
    print(f"20,000 full-width col elements ({len(data)} bytes zipped): open {best * 1000:.1f} ms (guard {GUARD * 1000:.0f} ms)")
    if best >= GUARD:
        sys.exit("cols_bench: over the guard")

    wb = qx.Workbook.open(package('<col min="1" max="16384" width="9"/>' * 4000))
    wb.set(0, "B2", "5")
    best = float("inf")
    for _ in range(args.runs):
        t = time.perf_counter()
        wb.save()
        best = min(best, time.perf_counter() - t)
    print(f"4,000 full-width col elements: save after an edit {best * 1000:.1f} ms (guard {SAVE_GUARD * 1000:.0f} ms)")
    if best >= SAVE_GUARD:
        sys.exit("cols_bench: the save is over its guard")


if __name__ == "__main__":
    main()
