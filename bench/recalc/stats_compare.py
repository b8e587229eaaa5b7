"""The statistics benchmark side by side: this engine (stats_bench.cpp through recalc_bench),
HyperFormula (stats_hyperformula.js) and LibreOffice headless, on the same 100,000-row workbook.

    .venv/bin/python bench/recalc/stats_compare.py [build directory]

LibreOffice is timed converting the workbook to .xlsx with every formula recalculated on load,
less the same conversion of the workbook holding only its numbers; it has no edit timing.
HyperFormula lacks KURT, MODE, TRIMMEAN, INTERCEPT, RANK, CONVERT, LINEST, TREND and FREQUENCY, so
it is compared on the common workbook only.
"""

import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from openpyxl import Workbook
from openpyxl.worksheet.formula import ArrayFormula

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tests" / "recalc"))
import differential_lo as lo  # noqa: E402

ROWS = 100000


def x(i):
    return ((i * 7919) % 1000) / 10 - 50


def y(i):
    return 2 * x(i) + ((i * 104729) % 100) / 50


def statistics(n, family):
    a, b, c, d = f"A1:A{n}", f"B1:B{n}", f"C1:C{n}", f"D1:D{n}"
    f = [f"STDEV({a})", f"VAR({b})", f"VARP({a})", f"STDEVP({b})", f"DEVSQ({a})", f"AVEDEV({b})", f"SKEW({a})",
         f"GEOMEAN({d})", f"HARMEAN({d})", f"LARGE({a},100)", f"SMALL({b},100)", f"PERCENTILE({a},0.9)",
         f"QUARTILE({b},1)", f"COVAR({a},{b})", f"CORREL({a},{b})", f"SLOPE({b},{a})", "NPV(0.05,D1:D1000)"]
    if family:
        f += [f"KURT({a})", f"MODE({c})", f"TRIMMEAN({a},0.1)", f"INTERCEPT({b},{a})", f"RANK(A{n // 2},{a})"]
    return f


def write_book(path, family, formulas=True):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    stats = statistics(ROWS, family)
    arrays = {0: [(11, f"LINEST(B1:B{ROWS},A1:A{ROWS},TRUE,TRUE)", "L1:M5"),
                  (14, f"FREQUENCY(C1:C{ROWS},{{2;4;6;8}})", "O1:O5"),
                  (15, f"TREND(B1:B{ROWS},A1:A{ROWS},{{0;10}})", "P1:P2")]} if family and formulas else {}
    for r in range(ROWS):
        n = r + 1
        row = [x(r), y(r), r % 10 + 1, 100 + (r * 31) % 5000]
        if formulas:
            row += [f"=NORMDIST(A{n},0,30,TRUE)", f"=PMT(0.05/12,36,-D{n})",
                    f'=CONVERT(D{n},"km","mi")' if family else None, None, None,
                    f"={stats[r]}" if r < len(stats) else None]
            for col, text, ref in arrays.get(r, []):
                row += [None] * (col - len(row)) + [ArrayFormula(ref, "=" + text)]
        ws.append(row)
    wb.save(path)


def libreoffice_seconds(family, tmp):
    """Median conversion time with formulas, less the median without them."""
    def median_conversion(formulas):
        src = Path(tmp) / f"{'family' if family else 'common'}-{'f' if formulas else 'v'}.xlsx"
        write_book(src, family, formulas)
        runs = []
        for i in range(3):
            out = Path(tmp) / f"out-{i}-{formulas}"
            t0 = time.perf_counter()
            lo.recalculate([src], out)
            runs.append(time.perf_counter() - t0)
        return sorted(runs)[1]
    return median_conversion(True) - median_conversion(False)


def ours(build):
    out = subprocess.run([str(build / "bench" / "recalc" / "recalc_bench"), "--benchmark_filter=Stats",
                          "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    return {b["name"].split("/")[0].removeprefix("BM_Stats"): b["real_time"] for b in json.loads(out)["benchmarks"]}


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build"
    q = ours(build)
    hf = json.loads(subprocess.run(["node", str(HERE / "stats_hyperformula.js"), str(ROWS)], capture_output=True,
                                   text=True, check=True, cwd=REPO).stdout)
    with tempfile.TemporaryDirectory() as tmp:
        lo_common = libreoffice_seconds(False, tmp) * 1000 if lo.soffice() else None
        lo_family = libreoffice_seconds(True, tmp) * 1000 if lo.soffice() else None
    print(f"{'workbook':10} {'step':5} {'ours ms':>9} {'HF ms':>9} {'HF/ours':>8} {'LO ms':>9} {'LO/ours':>8}")
    for book, lo_ms in (("Common", lo_common), ("Family", lo_family)):
        for step in ("Full", "Edit"):
            mine = q[book + step]
            theirs = hf[step.lower()] if book == "Common" else None
            other = lo_ms if step == "Full" else None
            cells = [f"{mine:9.1f}", f"{theirs:9.1f}" if theirs else f"{'-':>9}",
                     f"{theirs / mine:7.1f}x" if theirs else f"{'-':>8}", f"{other:9.1f}" if other else f"{'-':>9}",
                     f"{other / mine:7.1f}x" if other else f"{'-':>8}"]
            print(f"{book.lower():10} {step.lower():5} {' '.join(cells)}")


if __name__ == "__main__":
    main()
