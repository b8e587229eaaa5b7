"""Opening a package whose worksheet holds 20,000 col elements, each naming every column
(`<col min="1" max="16384" width="9"/>`): the reader keeps widths as spans, so the open costs in
proportion to the part, not to 20,000 times 16,384 columns. Best of --runs; the guard fails the
run when it takes 0.1 s or more.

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


if __name__ == "__main__":
    main()
